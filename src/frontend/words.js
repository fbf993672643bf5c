// The page's words: one catalogue per language, keyed by codes. Afrikaans
// for the pages that speak Afrikaans, English for the website test, the
// diagnosis cards, the report list, the evidence action and the update
// notice. Every text a person reads on the page comes from here, through
// say(); "{name}" in a text is filled from the parameters. Scripts never
// put words together themselves: a sentence with a value has its own key.
(function () {
  "use strict";

  const af = {
    // shell
    "shell.logo": "Ardwen Kestrovan Manager",
    "shell.name": "Kestrovan Manager",
    "shell.tagline": "Weet presies waar die internet breek.",
    "shell.pages": "Bladsye",
    "nav.home": "Diagnose",
    "nav.website": "Webwerftoets",
    "nav.reports": "Vorige toetse",
    "nav.devices": "Netwerktoestelle",
    "nav.settings": "Instellings",
    "shell.version": "Weergawe {version}",
    "view.toTechnical": "TEGNIESE AANSIG",
    "view.toStandard": "STANDAARDAANSIG",
    "value.none": "—",

    // readiness and the probe
    "home.title": "Internetdiagnose",
    "readiness.searching": "Ek spoor jou netwerk op…",
    "tile.adapter": "WIFI / LAN",
    "tile.localIp": "PLAASLIKE IP",
    "tile.gateway": "GATEWAY",
    "tile.probe": "JOHANNESBURG-PROBE",
    "tile.probeChecking": "Kontroleer…",
    "readiness.ready": "Jou plaaslike netwerk is gevind. Kestrovan is gereed.",
    "readiness.partial": "Kestrovan kon nie die plaaslike netwerk volledig opspoor nie.",
    "tile.notDetected": "Nie opgespoor nie",
    "probeState.none": "ONBEKEND",
    "probeState.CHECKING": "KONTROLEER",
    "probeState.UNKNOWN": "ONBEKEND",
    "probeState.ONLINE_TRUSTED": "AANLYN · VERTROU",
    "probeState.OFFLINE": "VANLYN",
    "probeState.IDENTITY_MISMATCH": "IDENTITEIT STEM NIE OOREEN NIE",
    "probeState.CAPABILITY_MISMATCH": "VERMOË ONVOLLEDIG",
    "pill.checking": "Kontroleer",
    "pill.online": "Probe aanlyn",
    "pill.attention": "Aandag nodig",

    // starting a test
    "fullTest.button": "TOETS MY INTERNET VOLLEDIG",
    "fullTest.preparing": "BEREI TOETS VOOR…",
    "fullTest.stage": "Berei die volledige internetdiagnose voor…",
    "fullTest.checkingLocal": "Kontroleer Wi-Fi/LAN en plaaslike verkeer…",
    "fullTest.measuringTraffic": "Meet bestaande rekenaarverkeer voordat kapasiteit getoets word.",
    "fullTest.failed": "Kestrovan kon nie die volledige diagnose voorberei nie.",
    "test.startFailed": "Kestrovan kon nie die diagnose begin nie.",
    "test.cancel": "KANSELLEER TOETS",
    "busy.title": "NETWERK IS BESIG",
    "busy.line": "Bestaande verkeer is voor die toets opgespoor.",
    "busy.download": "Huidige rekenaar-download",
    "busy.upload": "Huidige rekenaar-upload",
    "busy.mbps": "{value} Mbps",
    "busy.warning": "’n Kapasiteitstoets kan nou jou beskikbare internetspoed te laag meet.",
    "busy.wait": "WAG EN TOETS WEER",
    "busy.anyway": "TOETS IN ELK GEVAL",
    "busy.cancel": "KANSELLEER",

    // the result block before, during and after a test
    "score.label": "Telling",
    "score.max": "/ 100",
    "idle.headline": "GEREED OM TE TOETS",
    "idle.summary": "Druk die knoppie vir ’n volledige toets van hierdie verbinding.",
    "idle.break": "Nog geen toetsresultaat nie.",
    "running.headline": "TOETS LOOP…",
    "running.summary": "Kestrovan meet nou hierdie verbinding. Die uitslag verskyn hier sodra die toets klaar is.",
    "running.break": "Kestrovan soek nog waar die verbinding breek…",
    "running.tile": "Word gemeet…",

    "headline.INCOMPLETE": "TOETS ONVOLLEDIG",
    "headline.PROBLEM": "PROBLEEM OPGESPOOR",
    "headline.NEEDS_ATTENTION": "VERBINDING HET AANDAG NODIG",
    "headline.WEBSITE": "VERBINDING WERK; ’N WEBWERF HET ’N PROBLEEM",
    "headline.GOOD": "VERBINDING LYK GOED",

    // where the line breaks: one text per outage code, with and without
    // the address the break concerns
    "break.title": "WAAR BREEK DIT?",
    "break.NO_NETWORK_CONNECTION":
      "Die breek is tussen hierdie rekenaar en die plaaslike Wi-Fi/LAN: geen aktiewe adapter of gateway is bevestig nie.",
    "break.GATEWAY_UNREACHABLE": "Die breek is op die plaaslike Wi-Fi/LAN-pad: gateway {subject} antwoord nie.",
    "break.GATEWAY_UNREACHABLE.bare": "Die breek is op die plaaslike Wi-Fi/LAN-pad: die gateway antwoord nie.",
    "break.INTERNET_UNREACHABLE":
      "Die breek is op die internetverbinding: die pad antwoord tot by {subject}, maar niks verder nie.",
    "break.INTERNET_UNREACHABLE.bare":
      "Die breek is op die internetverbinding: die router antwoord, maar niks verder op die internet nie.",
    "break.CAPTIVE_PORTAL":
      "Die breek is by ’n aanmeldbladsy: hierdie netwerk stuur webverkeer na sy eie aanmeldbladsy. Meld by die netwerk aan en toets weer.",
    "break.DNS_FAILURE": "Die gateway is bereikbaar, maar DNS-naamoplossing by {subject} breek.",
    "break.DNS_FAILURE.bare": "Die gateway is bereikbaar, maar DNS-naamoplossing breek.",
    "break.SYSTEM_DNS_FAILURE":
      "Die internet is bereikbaar, maar hierdie rekenaar se ingestelde DNS-bediener {subject} los nie name op nie.",
    "break.SYSTEM_DNS_FAILURE.bare":
      "Die internet is bereikbaar, maar hierdie rekenaar se ingestelde DNS-bedieners los nie name op nie.",
    "break.WEBSITE_UNREACHABLE": "Die verbinding werk, maar die webwerf {subject} antwoord nie.",
    "break.WEBSITE_UNREACHABLE.bare": "Die verbinding werk, maar ’n webwerf antwoord nie.",
    // other findings: the place, then what to do there
    "break.placed": "Kestrovan plaas die probleem by {area}. {advice}",
    "break.none":
      "Geen duidelike breek is in hierdie toets gevind nie. Wi-Fi/LAN, gateway, DNS, internetpad en probe het geantwoord.",
    "area.THIS_COMPUTER": "hierdie rekenaar",
    "area.LOCAL_NETWORK": "die plaaslike Wi-Fi/LAN",
    "area.ROUTER": "die gateway",
    "area.DNS": "DNS",
    "area.INTERNET": "die internetverbinding",
    "area.SIGN_IN_PAGE": "’n aanmeldbladsy van hierdie netwerk",
    "area.WEBSITE": "een webwerf",
    "area.CAPACITY": "download/upload-deurset",
    "area.LOADED_LATENCY": "die verbinding onder las",
    "area.other": "die gemete internetpad",
    "advice.THIS_COMPUTER": "Kontroleer hierdie rekenaar se netwerkinstellings en toets weer.",
    "advice.LOCAL_NETWORK": "Toets naby die router of met ’n LAN-kabel.",
    "advice.ROUTER": "Toets naby die router of met ’n LAN-kabel.",
    "advice.DNS": "Kontroleer die ingestelde DNS-bedieners.",
    "advice.SIGN_IN_PAGE": "Meld by die netwerk aan en toets weer.",
    "advice.WEBSITE": "Kontak die webwerf se operateur as net hierdie webwerf geraak word.",
    "advice.other": "Herhaal die toets en gee die gestoorde verslag aan jou ISP as dieselfde fout terugkeer.",

    // metric tiles
    "metric.label.ADAPTER": "WIFI / LAN",
    "metric.label.GATEWAY": "GATEWAY",
    "metric.label.DNS": "DNS",
    "metric.label.PING": "PING",
    "metric.label.JITTER": "JITTER",
    "metric.label.LOSS": "PAKKETVERLIES",
    "metric.label.TCP": "TCP",
    "metric.label.TLS": "TLS",
    "metric.label.TTFB": "TTFB",
    "metric.label.DOWNLOAD": "DOWNLOAD",
    "metric.label.UPLOAD": "UPLOAD",
    "metric.notFound": "Nie gevind nie",
    "metric.unavailable": "Onbeskikbaar",
    "metric.notMeasured": "Nie gemeet nie",
    "unit.ms": "{value} ms",
    "unit.mbps": "{value} Mbps",
    "unit.percent": "{value}%",

    // the connection path, the proof and the technical block
    "path.title": "Verbindingspad",
    "path.node0": "HIERDIE REKENAAR",
    "path.node1": "WIFI / LAN",
    "path.node2": "INTERNETVERBINDING",
    "path.node3": "JOHANNESBURG-PROBE",
    "path.node4": "WEBWERWE / DIENSTE",
    "proof.title": "BEWYS",
    "technical.scores": "Tegniese tellings",
    "technical.advanced": "GEVORDERDE TEGNIESE BESONDERHEDE",
    "technical.advancedLine": "Vir gevorderde foutopsporing en ondersteuning.",
    "technical.raw": "ROU JSON",

    // category tiles and technical scores
    "state.EXCELLENT": "UITSTEKEND",
    "state.GOOD": "GOED",
    "state.FAIR": "REDELIK",
    "state.POOR": "SWAK",
    "state.CRITICAL": "KRITIEK",
    "state.UNKNOWN": "ONBEKEND",
    "category.LOCAL_NETWORK": "WIFI / LAN",
    "category.DNS": "DNS",
    "category.LATENCY": "LATENSIE",
    "category.STABILITY": "STABILITEIT",
    "category.SPEED": "SPOED",
    "category.LOADED_LATENCY": "ONDER LAS",
    "category.WEB_PERFORMANCE": "WEB",
    "score.LOCAL_NETWORK": "Plaaslik",
    "score.DNS": "DNS",
    "score.LATENCY": "Latensie",
    "score.STABILITY": "Stabiliteit",
    "score.THROUGHPUT": "Deurset",
    "score.LOADED_LATENCY": "Onder las",
    "score.WEB_PERFORMANCE": "Web",
    "section.NETWORK": "NETWERK",
    "section.PROBE": "PROBE",
    "section.THROUGHPUT": "DEURSET",
    "section.WEBSITES": "WEBWERWE",
    "section.ROUTES": "ROETES",

    // progress lines, from the event's type, stage, target and outcome
    "progress.label": "Vordering",
    "progress.begin": "Begin…",
    "progress.zero": "0 s",
    "progress.elapsed": "{seconds} s",
    "progress.target": "Teiken: {target}",
    "progress.transferred": "Oorgedra: {mb} MB",
    "progress.TEST_STARTED": "Die diagnose het begin.",
    "progress.TEST_STARTED.PREPARING": "Berei die diagnose voor…",
    "progress.STAGE_STARTED.PROBE_READINESS": "Kontroleer die Johannesburg-toetsbediener…",
    "progress.STAGE_STARTED.LOCAL_DISCOVERY":
      "Skandeer die plaaslike netwerk. Dit neem gewoonlik 20–30 sekondes…",
    "progress.STAGE_COMPLETED.NOT_ATTEMPTED": "{stage}: nie probeer nie.",
    "progress.STAGE_COMPLETED.FAILED": "{stage}: misluk.",
    "progress.stage.NETWORK": "Die plaaslike omgewing",
    "progress.stage.GATEWAY": "Die gateway-toets",
    "progress.stage.DNS": "Die DNS-toets",
    "progress.stage.PUBLIC_SERVICES": "Die toets van openbare dienste",
    "progress.stage.PROBE": "Die beheerde probe",
    "progress.stage.FALLBACK_LOAD": "Latensie onder las",
    "progress.stage.TRACEROUTE": "Die roete",
    "progress.stage.ANALYSIS": "Die ontleding",
    "progress.stage.SAVE": "Die stoor van die verslag",
    "progress.stage.other": "Hierdie stap",
    "progress.STAGE_STARTED.NETWORK": "Kontroleer die plaaslike omgewing…",
    "progress.STAGE_STARTED.GATEWAY": "Toets die gateway…",
    "progress.STAGE_STARTED.DNS": "Toets DNS…",
    "progress.STAGE_STARTED.PUBLIC_SERVICES": "Toets openbare dienste…",
    "progress.STAGE_STARTED.PROBE": "Kontroleer die beheerde probe…",
    "progress.STAGE_STARTED.FALLBACK_LOAD": "Meet latensie onder las…",
    "progress.STAGE_STARTED.TRACEROUTE": "Volg die roete oor die internet…",
    "progress.STAGE_STARTED.SAVE": "Stoor die verslag…",
    "progress.STAGE_COMPLETED.NETWORK": "Die plaaslike omgewing is nagegaan.",
    "progress.STAGE_COMPLETED.GATEWAY": "Die gateway is getoets.",
    "progress.STAGE_COMPLETED.DNS": "DNS is getoets.",
    "progress.STAGE_COMPLETED.PUBLIC_SERVICES": "Die openbare dienste is getoets.",
    "progress.STAGE_COMPLETED.PROBE": "Die beheerde probe is nagegaan.",
    "progress.STAGE_COMPLETED.FALLBACK_LOAD": "Latensie onder las is gemeet.",
    "progress.STAGE_COMPLETED.TRACEROUTE": "Die roete is gevolg.",
    "progress.STAGE_COMPLETED.ANALYSIS": "Die resultate is ontleed.",
    "progress.STAGE_COMPLETED.SAVE": "Die verslag is gestoor.",
    "progress.TARGET_STARTED.PUBLIC_SERVICES": "Toets {target}…",
    "progress.TARGET_STARTED.PROBE": "Meet die beheerde probe {target}…",
    "progress.TARGET_COMPLETED": "{target} is getoets.",
    "progress.TARGET_COMPLETED.NOT_ATTEMPTED": "{target} is nie getoets nie.",
    "progress.TARGET_COMPLETED.FAILED": "Die toets van {target} het misluk.",
    "progress.STAGE_PROGRESS.IDLE_LATENCY": "Meet latensie sonder las na {target}…",
    "progress.STAGE_PROGRESS.DOWNLOAD_LOADED_LATENCY": "Aflaaitoets en latensie onder las na {target}…",
    "progress.STAGE_PROGRESS.UPLOAD_LOADED_LATENCY": "Oplaaitoets en latensie onder las na {target}…",
    "progress.STAGE_PROGRESS.IDLE_LATENCY.done": "Latensie sonder las na {target} is gemeet.",
    "progress.STAGE_PROGRESS.DOWNLOAD_LOADED_LATENCY.done": "Die aflaaitoets na {target} is klaar.",
    "progress.STAGE_PROGRESS.UPLOAD_LOADED_LATENCY.done": "Die oplaaitoets na {target} is klaar.",
    "progress.BYTES_TRANSFERRED.PROBE": "Die oordragte na {target} is klaar.",
    "progress.BYTES_TRANSFERRED.FALLBACK_LOAD": "Die oordrag is klaar.",
    "progress.DIAGNOSIS_STARTED": "Ontleed die resultate…",
    "progress.TEST_COMPLETED": "Die diagnose is voltooi.",
    "progress.TEST_CANCELLED": "Die toets is gekanselleer.",
    "progress.TEST_FAILED": "Die verslag kon nie gestoor word nie.",
    "progress.other": "Die toets loop…",
    "progress.unnamedTarget": "die teiken",

    // previous tests
    "reports.title": "Vorige toetse",
    "reports.lead": "Diagnostiese verslae wat plaaslik op hierdie rekenaar gestoor is.",
    "reports.folder": "MAAK VERSLAGGIDS OOP",

    // settings
    "settings.title": "Instellings",
    "settings.lead": "Die probe-, datalimiet- en tellingkontroles bly gesluit.",
    "settings.profile": "Verstek toetsprofiel",
    "settings.profile.quick": "Vinnig",
    "settings.profile.full": "Volledig",
    "settings.folder": "Verslaggids",
    "settings.advanced": "Wys gevorderde diagnostiek",
    "settings.save": "STOOR INSTELLINGS",
    "settings.loadFailed": "Die instellings kon nie gelaai word nie.",
    "settings.saveFailed": "Die instellings kon nie gestoor word nie.",

    // devices
    "devices.title": "Wie is op my netwerk?",
    "devices.lead": "Toestelle wat tans vanaf hierdie {computer} op Wi-Fi of LAN sigbaar is.",
    "devices.computer": "{platform}-rekenaar",
    "devices.anyComputer": "rekenaar",
    "devices.search": "SOEK NOU",
    "devices.reviewTitle": "Aandag nodig",
    "devices.reviewLine": "Kestrovan het ’n nuwe of onreëlmatige toestel gesien. Ken jy dit, en is dit normaal?",
    "devices.visibleTitle": "Tans sigbaar",
    "devices.offlineTitle": "Nie tans sigbaar nie",
    "devices.securityTitle": "Plaaslike netwerkwaarnemings",
    "devices.claimsTitle": "Wat Kestrovan nie beweer nie",
    "devices.claims":
      "’n Toestel kan die Wi-Fi-wagwoord ken maar afgeskakel wees. Sonder ’n ondersteunde router-integrasie kan Kestrovan nie ’n volledige lys van alle gestoorde wagwoordhouers bewys nie.",
    "devices.count.visibleNow": "TANS SIGBAAR",
    "devices.count.knownDevices": "BEKENDE TOESTELLE",
    "devices.count.newDevices": "NUUT",
    "devices.count.needsReview": "VRA JOU AANDAG",
    "devices.count.offlineDevices": "NIE TANS SIGBAAR NIE",
    "devices.noneVisible": "Geen toestelle is tans sigbaar nie.",
    "devices.noneOffline": "Geen bekende aflyn toestelle nie.",
    "devices.noObservations": "Geen waarnemings nie.",
    "devices.nameSource": "Naambron: {source}",
    "devices.source.user": "Jou naam",
    "devices.source.mdns": "mDNS-naam",
    "devices.source.network": "Netwerknaam",
    "devices.source.ssdp": "Toestelbeskrywing",
    "devices.source.vendor": "Vervaardiger herken",
    "devices.source.none": "Geen naam gevind",
    "devices.vendorDevice": "Onbekende {vendor}-toestel",
    "devices.unknownDevice": "Onbekende toestel",
    "devices.seen": "Eerste gesien: {first} · Laaste gesien: {last} · {count}",
    "devices.observations.one": "{count} waarneming",
    "devices.observations.many": "{count} waarnemings",
    "devices.rename": "VERANDER NAAM",
    "devices.name": "GEE NAAM",
    "devices.watch": "HOU DOP",
    "devices.namePrompt": "Gee hierdie toestel ’n herkenbare naam:",
    "devices.question": "Ken jy hierdie toestel, en is dit normaal dat dit hier verbind?",
    "devices.reason.FIRST_SEEN": "Eerste keer op hierdie netwerk gesien.",
    "devices.reason.RETURNED_AFTER_ABSENCE": "Hierdie toestel het ná ’n ongewone afwesigheid teruggekeer.",
    "devices.reason.other": "Kestrovan vra dat jy hierdie toestel hersien.",
    "devices.action.TRUSTED": "JA, DIT IS MYNE",
    "devices.action.VISITOR": "BESOEKER",
    "devices.action.KNOWN": "BEKEND EN NORMAAL",
    "devices.action.WATCH": "HOU DOP",
    "devices.action.UNKNOWN": "EK KEN DIT NIE",
    "devices.trust.THIS_DEVICE": "HIERDIE REKENAAR",
    "devices.trust.GATEWAY": "ROUTER / GATEWAY",
    "devices.trust.TRUSTED": "MY TOESTEL",
    "devices.trust.KNOWN": "BEKEND",
    "devices.trust.VISITOR": "BESOEKER",
    "devices.trust.WATCH": "HOU DOP",
    "devices.trust.NEW": "NUUT",
    "devices.trust.UNKNOWN": "ONBEKEND",
    "devices.trust.IGNORED": "GEIGNOREER",
    "devices.saving": "Stoor toestelkeuse…",
    "devices.saved": "Toestelkeuse is gestoor.",
    "devices.saveError": "Die toestelkeuse kon nie gestoor word nie.",
    "devices.saveFailed": "Kon nie toestelkeuse stoor nie: {reason}",
    "devices.attention": "Aandag nodig",
  };

  const en = {
    "error.diagnostic": "Kestrovan could not complete the diagnostic.",

    // diagnosis cards
    "card.contamination": "OTHER INTERNET ACTIVITY DETECTED",
    "card.whatHappened": "WHAT HAPPENED",
    "card.likelyCause": "LIKELY CAUSE",
    "card.whatYouCanDo": "WHAT YOU CAN DO",
    "card.whoToContact": "WHO TO CONTACT",
    "card.showProof": "SHOW PROOF",
    "card.noCause": "Kestrovan does not yet have enough evidence to name one cause.",
    "card.noChecks": "Repeat the test while the problem is visible.",
    "card.confidence": "Confidence: {confidence}",
    "quality.title": "TEST QUALITY: {state}",
    "quality.unknown": "UNKNOWN",
    "quality.caution": "Internet capacity conclusions should be interpreted cautiously.",
    "quality.evidence": "Evidence",
    "quality.received": "Interface received {observed} MB; Kestrovan expected {expected} MB; unattributed {unattributed} MB.",
    "quality.transmitted":
      "Interface transmitted {observed} MB; Kestrovan expected {expected} MB; unattributed {unattributed} MB.",
    "quality.lowConfidence": "LOW",
    "path.localNetwork": "LOCAL NETWORK",
    "path.localNetworkBusy": "LOCAL NETWORK ⚠ Existing computer traffic may affect throughput results.",

    // the evidence for whoever should act on the report
    "evidence.PROVIDER": "Export for my Internet provider",
    "evidence.LOCAL": "Export for my router or Wi-Fi installer",
    "evidence.WEBSITE": "Export for the website's operator",
    "evidence.NETWORK_OWNER": "Export for the network's owner",
    "evidence.IT_SUPPORT": "Export for my IT support",
    "evidence.other": "Export the test evidence",
    "evidence.writing": "Writing the evidence file…",
    "evidence.saved": "Saved as {path} and opened.",
    "evidence.failed": "The evidence file could not be written.",

    // website test
    "website.title": "Website test",
    "website.lead": "Separate your connection setup from the website's response time.",
    "website.url": "Website URL",
    "website.button": "TEST WEBSITE",
    "website.dns": "DNS lookup",
    "website.tcp": "TCP",
    "website.tls": "TLS",
    "website.ttfb": "TTFB",
    "website.total": "Total",
    "website.ms": "{value} ms",
    "website.establishment": "Network establishment: {verdict}",
    "website.response": "Destination response: {verdict}",
    "website.GOOD": "GOOD",
    "website.POOR": "POOR",
    "website.NOT_MEASURED": "NOT MEASURED",
    "website.none": "—",

    // previous tests
    "reports.empty": "No local reports yet.",
    "reports.readFailed": "The report list could not be read.",
    "reports.noProbe": "No controlled probe",
    "reports.speeds": "{down}↓ {up}↑ Mbps",
    "reports.noSpeed": "—",
    "reports.open": "OPEN",
    "reports.rediagnose": "RE-DIAGNOSE",
    "reports.openFailed": "The report could not be opened.",
    "reports.rediagnoseFailed": "The report could not be diagnosed again.",
    "reports.folderFailed": "The report folder could not be opened.",

    // settings
    "settings.savedFixed": "Settings saved. Future tests will compare measured speed with your fixed package.",
    "settings.savedOther": "Settings saved. Speed will be reported without judging variable or unknown Mbps.",
    "speed.legend": "THIS INTERNET CONNECTION",
    "speed.line": "Choose how speed should be interpreted for the connection you are testing.",
    "speed.mode": "Connection expectation",
    "speed.mode.unknown": "I do not know",
    "speed.mode.fixed": "Fixed/home package",
    "speed.mode.variable": "Mobile/LTE/5G — variable speed",
    "speed.download": "Expected download Mbps",
    "speed.upload": "Expected upload Mbps",
    "speed.note": "Mobile or unknown speeds are measured but never called poor from Mbps alone.",

    // devices: the refresh speaks English
    "devices.scanning": "SCANNING NETWORK…",
    "devices.scanStarted": "Scanning your local network. This can take up to a minute…",
    "devices.scanLoading": "Network scan complete. Loading the devices found…",
    "devices.scanDone.one": "Network scan complete. {count} device found.",
    "devices.scanDone.many": "Network scan complete. {count} devices found.",
    "devices.scanFailed": "Kestrovan could not refresh the network. Please check the connection and try again.",
    "devices.inventoryFailed": "Kestrovan could not update its list of devices: {reason}",
    "devices.observation": "{severity} — {summary}",
    "devices.evidence": "Evidence",
    "devices.confidence": "Confidence: {confidence}",

    // update notice
    "update.title": "UPDATE AVAILABLE — {version}",
    "update.line": "A newer Kestrovan beta is ready. Update before running new tests.",
    "update.download": "DOWNLOAD UPDATE",
  };

  const catalogues = { af, en };

  // The text of `key` in `language` with its "{name}" parts filled from
  // `params`; a key the catalogue lacks gives "" (and a console note, so a
  // missing word is found in testing rather than shown as a code).
  function say(language, key, params) {
    const text = catalogues[language] && catalogues[language][key];
    if (text == null) {
      console.warn("missing_word", language + ":" + key);
      return "";
    }
    return fill(text, params);
  }

  function has(language, key) {
    return Boolean(catalogues[language] && catalogues[language][key] != null);
  }

  // The text of the first key the catalogue has.
  function sayFirst(language, keys, params) {
    const key = keys.find((k) => has(language, k));
    return say(language, key == null ? keys[keys.length - 1] : key, params);
  }

  function fill(text, params) {
    const p = params || {};
    return String(text).replace(/\{(\w+)\}/g, (whole, name) => (p[name] == null ? "" : String(p[name])));
  }

  // Puts the words into the document's own elements: data-af / data-en
  // name the key of an element's text, data-af-label of its accessible
  // name, data-af-alt of an image's alternative text.
  function fillDocument(root) {
    for (const language of ["af", "en"]) {
      for (const el of root.querySelectorAll("[data-" + language + "]")) {
        el.textContent = say(language, el.getAttribute("data-" + language));
      }
    }
    for (const el of root.querySelectorAll("[data-af-label]")) {
      el.setAttribute("aria-label", say("af", el.getAttribute("data-af-label")));
    }
    for (const el of root.querySelectorAll("[data-af-alt]")) {
      el.setAttribute("alt", say("af", el.getAttribute("data-af-alt")));
    }
  }

  window.kestrovanPage.words = {
    af: (key, params) => say("af", key, params),
    en: (key, params) => say("en", key, params),
    has,
    sayFirst,
    fillDocument,
    keys: (language) => Object.keys(catalogues[language] || {}),
  };
})();
