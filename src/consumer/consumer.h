// The consumer presentation of a finished report: a headline, an overall
// state and score, four category tiles, one card per diagnosis written for
// a non-technical reader, an optional card about test contamination, and
// short proof lines with the key numbers.
//
// It adds no judgement beyond mapping scores to states and choosing whom
// to contact; the rest comes from what the report already holds. One
// exception keeps the headline honest: a break in the line (an outage
// diagnosis) or a critical diagnosis of the line itself decides the state
// and the headline, whatever the score of what could still be measured.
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
  std::string WhatYouCanDo;
  std::string WhoToContact;
  std::vector<std::string> Proof;  // null when empty

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(F("whatHappened", &Card::WhatHappened),
                           F("likelyCause", &Card::LikelyCause),
                           F("whatYouCanDo", &Card::WhatYouCanDo),
                           F("whoToContact", &Card::WhoToContact), F("proof", &Card::Proof));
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

  static constexpr auto Fields() {
    using namespace base::json;
    return std::make_tuple(
        F("headline", &Presentation::Headline), F("overallState", &Presentation::OverallState),
        F("score", &Presentation::Score), F("summary", &Presentation::Summary),
        F("recommended", &Presentation::Recommended), F("contact", &Presentation::Contact),
        F("categories", &Presentation::Categories),
        F("contamination", &Presentation::Contamination, kOmitEmpty),
        F("cards", &Presentation::Cards), F("proof", &Presentation::Proof));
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
// The diagnosis that overrules the score: the first outage of the line (or
// of the website asked about), else the first critical diagnosis of the
// line itself; null when there is none.
const model::Diagnosis* LineBreak(const std::vector<model::Diagnosis>& diagnoses);

}  // namespace kestrovan::consumer
