// The consumer presentation of a finished report: a headline, an overall
// state and score, four category tiles, one card per diagnosis written for
// a non-technical reader, an optional card about test contamination, and
// short proof lines with the key numbers.
//
// It is also where the verdict is made, once, for every face of the
// product (the window, the command line, the evidence document): where the
// line breaks, as a diagnosis code and a place, the headline's level and
// whom to contact. Those faces render the codes and decide nothing again.
// The rest comes from what the report already holds.
// Pure: no I/O, no clock; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record.h"
#include "model/report.h"

namespace kestrovan::consumer {

// One tile.
struct Category {
  std::string Name;
  std::string State;  // "EXCELLENT" ... "CRITICAL", or "UNKNOWN"
  int64_t Score = 0;  // set even when the state is "UNKNOWN"
  std::string Status;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("name", &Category::Name), F("state", &Category::State),
                           F("score", &Category::Score),
                           F("measurementStatus", &Category::Status, kOmitEmpty));
  }
  bool operator==(const Category&) const = default;
};

// One finding in plain words.
struct Card {
  std::string WhatHappened;
  std::string LikelyCause;
  std::string WhatYouCanDo;  // the steps, joined by single spaces
  std::string WhoToContact;
  std::vector<std::string> Proof;  // null when empty
  std::string Code;                // the diagnosis; empty on the contamination card
  std::string Severity;
  std::vector<std::string> Steps;  // the advice, one sentence each

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("whatHappened", &Card::WhatHappened), F("likelyCause", &Card::LikelyCause),
        F("whatYouCanDo", &Card::WhatYouCanDo), F("whoToContact", &Card::WhoToContact),
        F("proof", &Card::Proof), F("code", &Card::Code, kOmitEmpty),
        F("severity", &Card::Severity, kOmitEmpty), F("steps", &Card::Steps, kOmitEmpty));
  }
  bool operator==(const Card&) const = default;
};

// Key measured numbers as text.
struct Proof {
  std::string Gateway;
  std::string Probe;  // the first probe's figures, or why no probe was used
  std::string Throughput;
  std::vector<std::string> Websites;  // null when empty

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("gateway", &Proof::Gateway), F("probe", &Proof::Probe),
                           F("throughput", &Proof::Throughput), F("websites", &Proof::Websites));
  }
  bool operator==(const Proof&) const = default;
};

// The verdict's vocabularies: every level and break place the core can
// emit. Each face's catalogue has words for every one of them.
inline constexpr const char* kLevels[] = {"GOOD", "NEEDS_ATTENTION", "PROBLEM", "WEBSITE"};
inline constexpr const char* kPlaces[] = {"THIS_COMPUTER",  "LOCAL_NETWORK", "ROUTER",  "DNS",
                                          "INTERNET",       "SIGN_IN_PAGE",  "WEBSITE", "CAPACITY",
                                          "LOADED_LATENCY", "NONE"};
// Outages: of the line (the line is down), and of the website asked about.
inline constexpr const char* kLineOutages[] = {"NO_NETWORK_CONNECTION", "GATEWAY_UNREACHABLE",
                                               "INTERNET_UNREACHABLE",  "CAPTIVE_PORTAL",
                                               "DNS_FAILURE",           "SYSTEM_DNS_FAILURE"};
inline constexpr const char* kWebsiteOutage = "WEBSITE_UNREACHABLE";
inline constexpr const char* kContacts[] = {"NONE",          "LOCAL",      "PROVIDER", "WEBSITE",
                                            "NETWORK_OWNER", "IT_SUPPORT", "REPEAT"};

// Where the line breaks and how the headline reads, as codes.
struct Verdict {
  // "GOOD", "NEEDS_ATTENTION", "PROBLEM", or "WEBSITE" (the line works;
  // only a website measured fails or is slow).
  std::string Level;
  std::string BreakCode;  // the diagnosis that names the break; empty: none
  // "THIS_COMPUTER", "LOCAL_NETWORK", "ROUTER", "DNS", "INTERNET",
  // "SIGN_IN_PAGE", "WEBSITE", "CAPACITY", "LOADED_LATENCY" or "NONE".
  std::string BreakPlace;
  std::string BreakSeverity;
  std::string Subject;  // the address or name the break concerns, if known
  // "NONE", "LOCAL", "PROVIDER", "WEBSITE", "NETWORK_OWNER", "IT_SUPPORT"
  // or "REPEAT".
  std::string Contact;
  // The line does not work at all: no face shows a score, because the
  // score of what could still be measured would read as "so-so".
  bool LineDown = false;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("level", &Verdict::Level),
                           F("breakCode", &Verdict::BreakCode, kOmitEmpty),
                           F("breakPlace", &Verdict::BreakPlace),
                           F("breakSeverity", &Verdict::BreakSeverity, kOmitEmpty),
                           F("subject", &Verdict::Subject, kOmitEmpty),
                           F("contact", &Verdict::Contact), F("lineDown", &Verdict::LineDown));
  }
  bool operator==(const Verdict&) const = default;
};

struct Presentation {
  std::string Headline;
  std::string OverallState;
  int64_t Score = 0;
  std::string Summary;
  std::string Recommended;
  std::string Contact;
  std::vector<consumer::Category> Categories;  // always four, in a fixed order
  std::optional<Card> Contamination;
  std::vector<Card> Cards;  // null when empty
  consumer::Proof Proof;
  consumer::Verdict Verdict;
  // The seven sub-scores, each with whether it was measured at all.
  std::vector<consumer::Category> Scores;
  // A card for every diagnosis, the healthy ones too, for the technical view.
  std::vector<Card> AllCards;

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("headline", &Presentation::Headline), F("overallState", &Presentation::OverallState),
        F("score", &Presentation::Score), F("summary", &Presentation::Summary),
        F("recommended", &Presentation::Recommended), F("contact", &Presentation::Contact),
        F("categories", &Presentation::Categories),
        F("contamination", &Presentation::Contamination, kOmitEmpty),
        F("cards", &Presentation::Cards), F("proof", &Presentation::Proof),
        F("verdict", &Presentation::Verdict), F("scores", &Presentation::Scores),
        F("allCards", &Presentation::AllCards));
  }
  bool operator==(const Presentation&) const = default;
};

Presentation FromReport(const model::Report& report);

// "EXCELLENT" from 90, "GOOD" from 80, "FAIR" from 65, "POOR" from 40,
// "CRITICAL" below.
std::string State(int64_t score);

// The card a diagnosis makes.
Card DiagnosisCard(const model::Diagnosis& d);
// Whether a diagnosis is a finding worth a card: a healthy gateway is not,
// and the contamination card already speaks for the throughput doubt.
bool IsFinding(const model::Diagnosis& d);
// The verdict on a report:
//  1. an outage of the line: "PROBLEM", and the line is down;
//  2. else the first critical finding about the line: "PROBLEM";
//  3. else the first poor finding about the line (not one website, not the
//     test's own conditions): at best "NEEDS_ATTENTION";
//  4. else a website that fails or is slow while the line works: "WEBSITE";
//  5. else no break: the level of the score.
Verdict Judge(const model::Report& report);
// The diagnosis the verdict names; null when it names none.
const model::Diagnosis* BreakDiagnosis(const model::Report& report, const Verdict& v);
// The headline of a level.
std::string Headline(const std::string& level);
// Where a break place is, in words ("the router").
std::string PlaceWords(const std::string& place);
// Where the verdict places the break, with what it concerns: "the router
// (192.168.1.1)"; "no break found" when it names none.
std::string BreakWords(const Verdict& v);

}  // namespace kestrovan::consumer
