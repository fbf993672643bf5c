// The page's shell and the diagnostic home page: navigation, view mode,
// readiness, test start and cancel, live progress, report rendering and
// error display; then the website-test, previous-tests and settings pages
// and the update notice. inventory.js (loaded after this file) adds the
// devices page and the full-test preparation through window.kestrovanPage.
//
// The page only talks to the application through window.kestrovan (bridge.js)
// and reads window.kestrovanConfig. Every text that reaches markup passes
// through escapeHtml; element handlers are attached with addEventListener and
// read their data from data- attributes, so no data ever becomes script.
(function () {
  "use strict";

  // ---- escaping and formatting ----

  const HTML_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

  function escapeHtml(value) {
    return String(value == null ? "" : value).replace(/[&<>"']/g, (c) => HTML_ENTITIES[c]);
  }

  // For a text placed inside a single-quoted script string.
  function escapeScriptString(value) {
    return String(value == null ? "" : value).replace(/[\\']/g, "\\$&");
  }

  // Anything that is not a finite number counts as 0.
  function num(value) {
    const n = typeof value === "number" ? value : Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  function fmt1(value) {
    return num(value).toFixed(1);
  }

  function list(value) {
    return Array.isArray(value) ? value : [];
  }

  function obj(value) {
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  }

  function has(record, key) {
    return record != null && typeof record === "object" && record[key] != null;
  }

  // Operation error records carry "Message"; the page's own errors "message".
  function errorMessage(err, fallback) {
    if (err && typeof err === "object") {
      if (err.Message) return String(err.Message);
      if (err.message) return String(err.message);
    } else if (typeof err === "string" && err) {
      return err;
    }
    return fallback;
  }

  function localDateTime(value) {
    const d = new Date(value);
    return value && !Number.isNaN(d.getTime()) ? d.toLocaleString() : String(value || "");
  }

  const $ = (id) => document.getElementById(id);

  async function call(name, ...args) {
    return window.kestrovan.call(name, ...args);
  }

  // Handlers get the payload as a value; a host that hands over the JSON
  // text is tolerated.
  function on(event, handler) {
    if (!window.kestrovan || typeof window.kestrovan.on !== "function") return;
    window.kestrovan.on(event, (payload) => {
      if (typeof payload === "string") {
        try {
          payload = JSON.parse(payload);
        } catch (e) {
          payload = {};
        }
      }
      handler(payload);
    });
  }

  // ---- label tables ----

  const PROBE_LABELS = {
    CHECKING: "KONTROLEER",
    UNKNOWN: "ONBEKEND",
    ONLINE_TRUSTED: "AANLYN · VERTROU",
    OFFLINE: "VANLYN",
    IDENTITY_MISMATCH: "IDENTITEIT STEM NIE OOREEN NIE",
    CAPABILITY_MISMATCH: "VERMOË ONVOLLEDIG",
  };

  const STATE_LABELS = {
    EXCELLENT: "UITSTEKEND",
    GOOD: "GOED",
    FAIR: "REDELIK",
    POOR: "SWAK",
    CRITICAL: "KRITIEK",
    UNKNOWN: "ONBEKEND",
  };

  const CATEGORY_LABELS = {
    LOCAL_NETWORK: "WIFI / LAN",
    DNS: "DNS",
    LATENCY: "LATENSIE",
    STABILITY: "STABILITEIT",
    SPEED: "SPOED",
    LOADED_LATENCY: "ONDER LAS",
    WEB_PERFORMANCE: "WEB",
  };

  const PROBLEM_AREAS = {
    LOCAL_NETWORK: "die plaaslike Wi-Fi/LAN",
    GATEWAY: "die gateway",
    DNS: "DNS",
    LATENCY: "latensie",
    STABILITY: "pakketstabiliteit",
    THROUGHPUT: "download/upload-deurset",
    LOADED_LATENCY: "die verbinding onder las",
    WEB: "TCP/TLS/TTFB",
    REGIONAL: "die internetroete na die probe",
  };

  function probeLabel(state) {
    if (!state) return "ONBEKEND";
    return PROBE_LABELS[state] || String(state).replace(/_/g, " ");
  }

  function stateLabel(state) {
    const key = String(state || "").toUpperCase();
    return STATE_LABELS[key] || String(state || "");
  }

  function categoryLabel(name) {
    return CATEGORY_LABELS[String(name || "").toUpperCase()] || String(name || "");
  }

  function problemArea(category) {
    return PROBLEM_AREAS[String(category || "").toUpperCase()] || "die gemete internetpad";
  }

  function problemAdvice(category) {
    const key = String(category || "").toUpperCase();
    if (key === "LOCAL_NETWORK" || key === "GATEWAY") {
      return "Toets naby die router of met ’n LAN-kabel.";
    }
    if (key === "DNS") return "Kontroleer die ingestelde DNS-bedieners.";
    return "Herhaal die toets en gee die gestoorde verslag aan jou ISP as dieselfde fout terugkeer.";
  }

  // ---- pure judgements of a report ----

  // The HTTPS timings: the list when it has entries, else the single record
  // of older reports when it names an address.
  function webMeasurements(report) {
    const r = obj(report);
    const many = list(r.http_tls_measurements).filter((m) => m && typeof m === "object");
    if (many.length) return many;
    const one = r.http_tls_measurement;
    return one && typeof one === "object" && one.url ? [one] : [];
  }

  function headlineFor(report, score) {
    const status = obj(report).completion_status;
    if (status && status !== "COMPLETE") return "TOETS ONVOLLEDIG";
    const s = typeof score === "number" ? score : Number(score);
    if (s >= 85) return "VERBINDING LYK GOED";
    if (s >= 65) return "VERBINDING HET AANDAG NODIG";
    return "PROBLEEM OPGESPOOR";
  }

  // Where the line breaks: the first rule that matches, with "poor" or "good".
  function breakAnalysis(report) {
    const r = obj(report);
    const network = obj(r.network);
    if (!network.adapter_name || !network.default_gateway) {
      return {
        state: "poor",
        text: "Die breek is tussen hierdie rekenaar en die plaaslike Wi-Fi/LAN: geen aktiewe adapter of gateway is bevestig nie.",
      };
    }
    const pings = obj(r.gateway_ping_statistics);
    if (num(pings.sent) > 0 && num(pings.received) === 0) {
      return {
        state: "poor",
        text: "Die breek is op die plaaslike Wi-Fi/LAN-pad: gateway " + network.default_gateway + " antwoord nie.",
      };
    }
    const dns = list(r.dns_measurements);
    if (dns.length && dns.every((m) => m && m.error)) {
      return { state: "poor", text: "Die gateway is bereikbaar, maar DNS-naamoplossing breek." };
    }
    const probes = list(r.regional_probes);
    if (probes.length && !probes.some((p) => p && p.validation && p.validation.trusted === true)) {
      return {
        state: "poor",
        text: "Die plaaslike netwerk en DNS werk, maar die vertroude Kestrovan-probe of internetpad daarheen faal.",
      };
    }
    const web = webMeasurements(r);
    if (web.length && web.every((m) => m.error)) {
      return {
        state: "poor",
        text: "Die internetpad bereik die probe, maar TCP/TLS of die webdiens se antwoord faal.",
      };
    }
    const poor = list(r.diagnoses).find((d) => {
      const severity = String(obj(d).severity || "").toUpperCase();
      return severity === "POOR" || severity === "CRITICAL";
    });
    if (poor) {
      return {
        state: "poor",
        text: "Kestrovan plaas die probleem by " + problemArea(poor.category) + ". " + problemAdvice(poor.category),
      };
    }
    return {
      state: "good",
      text: "Geen duidelike breek is in hierdie toets gevind nie. Wi-Fi/LAN, gateway, DNS, internetpad en probe het geantwoord.",
    };
  }

  // Whether release `candidate` is newer than `current`: major.minor.patch,
  // then pre-release identifiers (a release outranks its pre-releases).
  function isNewerVersion(candidate, current) {
    const form = /^(\d+)\.(\d+)\.(\d+)(?:-([0-9a-z.-]+))?$/;
    const a = form.exec(String(candidate == null ? "" : candidate).toLowerCase());
    const b = form.exec(String(current == null ? "" : current).toLowerCase());
    if (!a || !b) return false;
    const identifiers = (pre) => {
      const out = [];
      for (const piece of String(pre || "").split(/[.-]/)) {
        for (const run of piece.match(/[a-z]+|\d+/g) || []) out.push(run);
      }
      return out;
    };
    for (let i = 1; i <= 3; i++) {
      const x = Number(a[i]);
      const y = Number(b[i]);
      if (x !== y) return x > y;
    }
    const ca = identifiers(a[4]);
    const cb = identifiers(b[4]);
    if (!ca.length || !cb.length) return !ca.length && cb.length > 0;
    const numeric = (s) => /^\d+$/.test(s);
    for (let i = 0; ; i++) {
      if (i >= ca.length && i >= cb.length) return false;
      if (i >= ca.length) return false;
      if (i >= cb.length) return true;
      const x = ca[i];
      const y = cb[i];
      if (x === y) continue;
      if (numeric(x) && numeric(y)) {
        if (Number(x) !== Number(y)) return Number(x) > Number(y);
        continue;
      }
      if (numeric(x) !== numeric(y)) return !numeric(x);
      return x > y;
    }
  }

  // ---- navigation ----

  let activePage = "home";

  function showPage(name) {
    activePage = name;
    for (const button of document.querySelectorAll(".nav-button")) {
      const active = button.dataset.page === name;
      button.classList.toggle("active", active);
      if (active) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }
    for (const page of document.querySelectorAll(".page")) {
      page.classList.toggle("active", page.id === name);
    }
    const main = $("main");
    if (main) main.scrollTop = 0;
    if (name === "reports") loadReports();
    if (name === "settings") loadSettings();
    // The devices page starts its own refresh (inventory.js).
  }

  // ---- view mode ----

  const VIEW_MODE_KEY = "kestrovanViewMode";

  function viewMode() {
    try {
      return window.localStorage.getItem(VIEW_MODE_KEY) === "technical" ? "technical" : "standard";
    } catch (e) {
      return "standard";
    }
  }

  function applyViewMode() {
    const technical = viewMode() === "technical";
    document.body.classList.toggle("technical-mode", technical);
    for (const block of document.querySelectorAll(".technical-only")) block.hidden = !technical;
    $("viewModeButton").textContent = technical ? "STANDAARDAANSIG" : "TEGNIESE AANSIG";
    $("viewModeButton").setAttribute("aria-pressed", technical ? "true" : "false");
  }

  function toggleViewMode() {
    const next = viewMode() === "technical" ? "standard" : "technical";
    try {
      window.localStorage.setItem(VIEW_MODE_KEY, next);
    } catch (e) {
      console.warn("view_mode_not_stored", e);
    }
    applyViewMode();
    if (lastReport) renderReport(lastReport);
  }

  // ---- errors ----

  function homeErrorLine() {
    let line = $("homeError");
    if (!line) {
      line = document.createElement("p");
      line.id = "homeError";
      line.className = "error-line";
      line.setAttribute("role", "alert");
      $("resultBlock").insertAdjacentElement("afterend", line);
    }
    return line;
  }

  function clearHomeError() {
    const line = $("homeError");
    if (line) line.textContent = "";
  }

  function showError(err) {
    const message = errorMessage(err, "Kestrovan could not complete the diagnostic.");
    if (activePage === "website") $("websiteError").textContent = message;
    else homeErrorLine().textContent = message;
    $("cancelButton").hidden = true;
  }

  // ---- readiness ----

  function renderProbeStatus(status) {
    const state = obj(status).state;
    $("tileProbe").textContent = probeLabel(state);
    const pill = $("probePill");
    pill.classList.remove("unknown", "online", "offline");
    if (state === "CHECKING" || state === "UNKNOWN") {
      pill.textContent = "Kontroleer";
      pill.classList.add("unknown");
    } else if (state === "ONLINE_TRUSTED") {
      pill.textContent = "Probe aanlyn";
      pill.classList.add("online");
    } else {
      pill.textContent = "Aandag nodig";
      pill.classList.add("offline");
    }
  }

  async function loadReadiness() {
    let readiness = {};
    try {
      readiness = obj(await call("Readiness"));
    } catch (e) {
      console.error("readiness_failed", errorMessage(e, ""));
    }
    const network = obj(readiness.network);
    $("tileAdapter").textContent = network.adapter_name || "Nie opgespoor nie";
    $("tileLocalIp").textContent = network.local_ipv4 || "—";
    $("tileGateway").textContent = network.default_gateway || "Nie opgespoor nie";
    renderProbeStatus(obj(readiness.probe));
    $("readinessLine").textContent =
      readiness.ready === true
        ? "Jou plaaslike netwerk is gevind. Kestrovan is gereed."
        : "Kestrovan kon nie die plaaslike netwerk volledig opspoor nie.";
  }

  // ---- progress ----

  const END_TYPES = new Set(["TEST_COMPLETED", "TEST_CANCELLED", "TEST_FAILED"]);
  let clockStart = 0;
  let clockTimer = null;

  function startClock() {
    if (clockTimer) clearInterval(clockTimer);
    clockStart = Date.now();
    const bar = $("progressBar");
    bar.style.width = "";
    bar.classList.add("sweeping");
    $("progressTrack").removeAttribute("aria-valuenow");
    $("progressElapsed").textContent = "0 s";
    clockTimer = setInterval(() => {
      const seconds = Math.max(1, Math.floor((Date.now() - clockStart) / 1000));
      $("progressElapsed").textContent = seconds + " s";
    }, 500);
  }

  function stopClock() {
    if (clockTimer) clearInterval(clockTimer);
    clockTimer = null;
    clockStart = 0;
    $("progressBar").classList.remove("sweeping");
  }

  function onProgress(payload) {
    const ev = obj(payload);
    if (!clockStart) clockStart = Date.now();
    $("progressBlock").hidden = false;
    $("progressStage").textContent = ev.message || ev.stage || "";
    let target = "";
    if (ev.target) target = "Target: " + ev.target;
    else if (num(ev.bytes) !== 0) target = "Transferred: " + fmt1(num(ev.bytes) / 1e6) + " MB";
    $("progressTarget").textContent = target;
    const seconds = Math.max(
      Math.floor((Date.now() - clockStart) / 1000),
      Math.round(num(ev.elapsedMs) / 1000)
    );
    $("progressElapsed").textContent = seconds + " s";
    const completed = num(ev.completedStages);
    const total = num(ev.totalStages);
    if (completed > 0) {
      const bar = $("progressBar");
      const percent = total ? (100 * completed) / total : 0;
      bar.classList.remove("sweeping");
      bar.style.width = percent + "%";
      $("progressTrack").setAttribute("aria-valuenow", String(Math.round(percent)));
    }
    if (END_TYPES.has(ev.type)) {
      stopClock();
      $("cancelButton").hidden = true;
    }
  }

  // ---- starting a test ----

  let testRunning = false;

  function setTestButtons(enabled) {
    for (const button of $("homeActions").querySelectorAll("button")) {
      if (button.id !== "cancelButton") button.disabled = !enabled;
    }
    $("websiteButton").disabled = !enabled;
  }

  // Runs one diagnostic; resolves when it has ended and been rendered.
  async function startTest(profile, website, isWebsiteTest) {
    clearHomeError();
    $("cancelButton").hidden = false;
    $("progressBlock").hidden = false;
    setTestButtons(false);
    testRunning = true;
    startClock();
    try {
      const response = obj(
        await call("StartTest", { Profile: profile, Website: website ? String(website) : "" })
      );
      if (response.error) {
        showError(response.error);
        return;
      }
      await renderReport(obj(response.report));
      showEvidenceAction(response.path);
      if (isWebsiteTest) renderWebsiteResult(obj(response.report));
    } catch (e) {
      showError({ message: "Kestrovan kon nie die diagnose begin nie." });
    } finally {
      stopClock();
      testRunning = false;
      setTestButtons(true);
      $("cancelButton").hidden = true;
    }
  }

  async function cancelTest() {
    try {
      await call("CancelTest");
    } catch (e) {
      console.error("cancel_failed", errorMessage(e, ""));
    }
  }

  // ---- report rendering ----

  let lastReport = null;
  let renderSeq = 0;
  const hooks = {};

  function metricValue(record, key, unit) {
    return has(record, key) ? fmt1(record[key]) + unit : "Onbeskikbaar";
  }

  function cardSection(title, text, extraClass) {
    return (
      '<div class="card-section' + (extraClass ? " " + extraClass : "") + '">' +
      "<h4>" + escapeHtml(title) + "</h4><p>" + escapeHtml(text) + "</p></div>"
    );
  }

  function consumerCard(card, isContamination) {
    const c = obj(card);
    return (
      '<article class="consumer-card' + (isContamination ? " contamination" : "") + '" lang="en">' +
      (isContamination ? '<h3 class="card-heading">OTHER INTERNET ACTIVITY DETECTED</h3>' : "") +
      cardSection("WHAT HAPPENED", c.whatHappened) +
      cardSection("LIKELY CAUSE", c.likelyCause) +
      cardSection("WHAT YOU CAN DO", c.whatYouCanDo) +
      cardSection("WHO TO CONTACT", c.whoToContact, "contact") +
      '<button type="button" class="secondary small proof-toggle" data-action="toggle-proof" ' +
      'aria-controls="proofPanel" aria-expanded="' + String(!$("proofPanel").hidden) + '">SHOW PROOF</button>' +
      "</article>"
    );
  }

  function toggleProof() {
    const panel = $("proofPanel");
    panel.hidden = !panel.hidden;
    for (const button of document.querySelectorAll('[data-action="toggle-proof"]')) {
      button.setAttribute("aria-expanded", String(!panel.hidden));
    }
  }

  function jsonSection(title, value) {
    return (
      '<details class="tech-section"><summary>' + escapeHtml(title) + "</summary>" +
      '<pre class="json">' + escapeHtml(JSON.stringify(value, null, 2)) + "</pre></details>"
    );
  }

  async function renderReport(reportArg) {
    const report = obj(reportArg);
    const isNew = report !== lastReport;
    lastReport = report;
    const seq = ++renderSeq;
    let presentation = null;
    try {
      presentation = await call("ConsumerPresentation", report);
    } catch (e) {
      console.error("consumer_presentation_failed", errorMessage(e, ""));
    }
    if (seq !== renderSeq) return; // a later rendering has taken over
    const p = obj(presentation);

    // Score and headline.
    const hasScore = typeof p.score === "number";
    $("score").textContent = hasScore ? String(p.score) : "—";
    const headline = headlineFor(report, hasScore ? p.score : undefined);
    const headlineEl = $("headline");
    headlineEl.textContent = headline;
    headlineEl.classList.remove("good", "warn", "poor");
    headlineEl.classList.add(
      headline === "VERBINDING LYK GOED" ? "good" : headline === "PROBLEEM OPGESPOOR" ? "poor" : "warn"
    );

    // Where it breaks.
    const verdict = breakAnalysis(report);
    $("summary").textContent = verdict.text;
    $("breakSummary").textContent = verdict.text;
    $("breakBox").classList.remove("poor", "good");
    $("breakBox").classList.add(verdict.state);

    // Metric tiles.
    const network = obj(report.network);
    const gateway = report.gateway_ping_statistics;
    const dns = list(report.dns_measurements).find((m) => m && typeof m === "object" && !m.error);
    const webs = webMeasurements(report);
    const web = webs.find((m) => !m.error) || webs[0];
    const throughput = obj(report.throughput);
    $("metricAdapter").textContent = network.adapter_name || "Nie gevind nie";
    $("metricGateway").textContent = network.default_gateway || "Nie gevind nie";
    $("metricDns").textContent = metricValue(dns, "duration_ms", " ms");
    $("metricPing").textContent = metricValue(gateway, "median_ms", " ms");
    $("metricJitter").textContent = metricValue(gateway, "jitter_ms", " ms");
    $("metricLoss").textContent = metricValue(gateway, "loss_percent", "%");
    $("metricTcp").textContent = metricValue(web, "tcp_connect_ms", " ms");
    $("metricTls").textContent = metricValue(web, "tls_handshake_ms", " ms");
    $("metricTtfb").textContent = metricValue(web, "ttfb_ms", " ms");
    $("metricDownload").textContent = metricValue(throughput.download_statistics, "sustained_median_mbps", " Mbps");
    $("metricUpload").textContent = metricValue(throughput.upload_statistics, "sustained_median_mbps", " Mbps");
    // The run's own words on why no controlled probe measured (and what did).
    const probeNote = typeof report.probe_note === "string" ? report.probe_note : "";
    $("probeNote").textContent = probeNote;
    $("probeNote").hidden = !probeNote;

    // Category tiles.
    $("categoryTiles").innerHTML = list(p.categories)
      .map((category) => {
        const c = obj(category);
        const state = String(c.state || "UNKNOWN").toLowerCase();
        return (
          '<div class="tile category-tile state-' + escapeHtml(state) + '">' +
          '<div class="tile-label">' + escapeHtml(categoryLabel(c.name)) + "</div>" +
          '<div class="tile-value">' + escapeHtml(stateLabel(c.state)) + "</div></div>"
        );
      })
      .join("");

    // Cards and proof.
    if (isNew) $("proofPanel").hidden = true;
    $("contaminationArea").innerHTML = p.contamination ? consumerCard(p.contamination, true) : "";
    $("diagnosisCards").innerHTML = list(p.cards).map((card) => consumerCard(card, false)).join("");
    const proof = obj(p.proof);
    const proofLines = [proof.gateway, proof.probe, proof.throughput].concat(list(proof.websites));
    $("proofLines").innerHTML = proofLines.map((line) => "<p>" + escapeHtml(line) + "</p>").join("");

    // Technical scores and sections.
    const scores = obj(report.health_scores);
    const scoreTiles = [
      ["Plaaslik", scores.local_network],
      ["DNS", scores.dns],
      ["Latensie", scores.latency],
      ["Stabiliteit", scores.stability],
      ["Deurset", scores.throughput],
      ["Onder las", scores.loaded_latency],
      ["Web", scores.web_performance],
    ];
    $("technicalScores").innerHTML = scoreTiles
      .map(
        ([label, value]) =>
          '<div class="tile"><div class="tile-label">' + escapeHtml(label) + "</div>" +
          '<div class="tile-value">' + escapeHtml(String(num(value))) + "</div></div>"
      )
      .join("");
    $("technicalSections").innerHTML =
      jsonSection("NETWERK", { network: report.network, gateway: report.gateway_ping_statistics }) +
      jsonSection("PROBE", list(report.regional_probes)) +
      jsonSection("DEURSET", report.throughput && typeof report.throughput === "object" ? report.throughput : {}) +
      jsonSection("WEBWERWE", webs) +
      jsonSection("ROETES", list(report.traceroutes));
    $("rawJson").textContent = JSON.stringify(report, null, 2);

    if (viewMode() === "technical" && typeof hooks.renderTechnical === "function") {
      hooks.renderTechnical(report);
    }
  }

  // ---- website test ----

  function renderWebsiteResult(report) {
    const custom = list(report.http_tls_measurements).find((m) => obj(m).target_id === "custom-website");
    const m = obj(custom || report.http_tls_measurement);
    const rows = [
      ["DNS lookup", m.dns_ms],
      ["TCP", m.tcp_connect_ms],
      ["TLS", m.tls_handshake_ms],
      ["TTFB", m.ttfb_ms],
      ["Total", m.total_ms],
    ];
    const establishment = num(m.tcp_connect_ms) < 200 ? "GOOD" : "POOR";
    const response = num(m.ttfb_ms) < 500 ? "GOOD" : "POOR";
    $("websiteResult").innerHTML =
      '<div class="panel">' +
      '<table class="data-table timing-table"><tbody>' +
      rows
        .map(([label, value]) => '<tr><th scope="row">' + escapeHtml(label) + "</th><td>" + escapeHtml(fmt1(value) + " ms") + "</td></tr>")
        .join("") +
      "</tbody></table>" +
      '<h3 class="verdict ' + establishment.toLowerCase() + '">Network establishment: ' + establishment + "</h3>" +
      '<h3 class="verdict ' + response.toLowerCase() + '">Destination response: ' + response + "</h3>" +
      "</div>";
  }

  function startWebsiteTest() {
    $("websiteError").textContent = "";
    if (testRunning) return;
    startTest("quick", $("websiteUrl").value, true);
  }

  // ---- previous tests ----

  async function loadReports() {
    const box = $("reportList");
    let reports;
    try {
      reports = list(await call("Reports"));
    } catch (e) {
      box.innerHTML = '<p class="error-line">' + escapeHtml(errorMessage(e, "The report list could not be read.")) + "</p>";
      return;
    }
    if (!reports.length) {
      box.innerHTML = '<p class="muted empty">No local reports yet.</p>';
      return;
    }
    box.innerHTML = reports
      .map((summary) => {
        const s = obj(summary);
        const line1 = localDateTime(s.startedAt) + " · " + (s.profile || "");
        const line2 =
          (s.probe || "No controlled probe") + " · " + fmt1(s.download) + "↓ " + fmt1(s.upload) + "↑ Mbps" +
          " · " + (s.majorDiagnosis || s.status || "");
        const path = escapeHtml(s.path || "");
        return (
          '<div class="panel report-row">' +
          '<div class="report-text"><div class="report-title">' + escapeHtml(line1) + "</div>" +
          '<div class="report-detail">' + escapeHtml(line2) + "</div></div>" +
          '<div class="actions">' +
          '<button type="button" class="secondary small" data-action="open-report" data-path="' + path + '">OPEN</button>' +
          '<button type="button" class="secondary small" data-action="rediagnose-report" data-path="' + path + '">RE-DIAGNOSE</button>' +
          "</div></div>"
        );
      })
      .join("");
  }

  async function openReport(path) {
    try {
      const response = obj(await call("LoadReport", path));
      if (response.error) {
        window.alert(errorMessage(response.error, "The report could not be opened."));
        return;
      }
      showPage("home");
      await renderReport(obj(response.report));
      showEvidenceAction(response.path);
    } catch (e) {
      window.alert(errorMessage(e, "The report could not be opened."));
    }
  }

  async function rediagnoseReport(path) {
    try {
      const response = obj(await call("Rediagnose", path));
      if (response.error) {
        window.alert(errorMessage(response.error, "The report could not be diagnosed again."));
        return;
      }
      await loadReports();
    } catch (e) {
      window.alert(errorMessage(e, "The report could not be diagnosed again."));
    }
  }

  // ---- evidence for the provider ----

  let evidenceReportPath = "";

  // The export needs the report's saved file; a report that was not saved
  // (or none at all) offers nothing.
  function showEvidenceAction(path) {
    evidenceReportPath = typeof path === "string" ? path : "";
    $("evidenceActions").hidden = !evidenceReportPath;
    $("evidenceStatus").textContent = "";
    $("evidenceStatus").classList.remove("error");
  }

  async function exportEvidence() {
    const status = $("evidenceStatus");
    const button = $("exportEvidenceButton");
    status.classList.remove("error");
    status.textContent = "Writing the evidence file…";
    button.disabled = true;
    try {
      const response = obj(await call("ExportEvidence", evidenceReportPath));
      if (response.error) {
        status.textContent = errorMessage(response.error, "The evidence file could not be written.");
        status.classList.add("error");
        return;
      }
      status.textContent = "Saved as " + String(response.path || "") + " and opened.";
    } catch (e) {
      status.textContent = errorMessage(e, "The evidence file could not be written.");
      status.classList.add("error");
    } finally {
      button.disabled = false;
    }
  }

  async function openReportFolder() {
    try {
      await call("OpenReportFolder");
    } catch (e) {
      window.alert(errorMessage(e, "The report folder could not be opened."));
    }
  }

  // ---- settings ----

  function setSettingsStatus(text, kind) {
    const line = $("settingsStatus");
    line.textContent = text;
    line.classList.remove("success", "error");
    if (kind) line.classList.add(kind);
  }

  async function loadSettings() {
    try {
      const s = obj(await call("GetSettings"));
      $("defaultProfile").value = s.defaultProfile === "full" ? "full" : "quick";
      $("reportFolder").value = s.reportFolder || "";
      $("advanced").checked = s.advanced === true;
      $("advancedDetails").open = s.advanced === true;
      if (typeof hooks.fillSettings === "function") hooks.fillSettings(s);
    } catch (e) {
      setSettingsStatus(errorMessage(e, "Die instellings kon nie gelaai word nie."), "error");
    }
  }

  async function saveSettings(event) {
    if (event) event.preventDefault();
    const button = $("saveSettingsButton");
    button.disabled = true;
    setSettingsStatus("", null);
    try {
      const record = obj(await call("GetSettings"));
      record.defaultProfile = $("defaultProfile").value;
      record.reportFolder = $("reportFolder").value;
      record.advanced = $("advanced").checked;
      if (typeof hooks.readSettings === "function") hooks.readSettings(record);
      const result = await call("PutSettings", record);
      if (result && typeof result === "object" && (result.Message || result.message || result.Code)) {
        setSettingsStatus(errorMessage(result, "Die instellings kon nie gestoor word nie."), "error");
        return;
      }
      $("advancedDetails").open = record.advanced === true;
      setSettingsStatus(
        record.expectedSpeedMode === "fixed"
          ? "Settings saved. Future tests will compare measured speed with your fixed package."
          : "Settings saved. Speed will be reported without judging variable or unknown Mbps.",
        "success"
      );
    } catch (e) {
      setSettingsStatus(errorMessage(e, "Die instellings kon nie gestoor word nie."), "error");
    } finally {
      button.disabled = false;
    }
  }

  // ---- update notice ----

  function showUpdateNotice(candidate, address) {
    if ($("updateNotice")) return;
    const notice = document.createElement("div");
    notice.id = "updateNotice";
    notice.className = "panel update-notice";
    notice.setAttribute("role", "status");
    notice.lang = "en";
    notice.innerHTML =
      '<div class="update-text"><strong class="update-title">' + escapeHtml("UPDATE AVAILABLE — " + candidate) + "</strong>" +
      "<p>A newer Kestrovan beta is ready. Update before running new tests.</p></div>" +
      '<button type="button" class="primary" id="updateDownloadButton">DOWNLOAD UPDATE</button>';
    notice.querySelector("#updateDownloadButton").addEventListener("click", () => {
      if (address && window.kestrovan && typeof window.kestrovan.openURL === "function") {
        window.kestrovan.openURL(address);
      }
    });
    const main = $("main");
    main.insertBefore(notice, main.firstChild);
  }

  async function checkForUpdate() {
    try {
      const config = obj(window.kestrovanConfig);
      const url = config.releaseManifestURL;
      if (!url) throw new Error("no release manifest address");
      const response = await fetch(url, { cache: "no-store" });
      if (!response.ok) throw new Error("release manifest: HTTP " + response.status);
      const manifest = obj(await response.json());
      const candidate = manifest.windowsVersion || manifest.version;
      if (!candidate || typeof candidate !== "string") throw new Error("release manifest without a version");
      const current = await call("Version");
      if (isNewerVersion(candidate, current)) {
        const portal = typeof manifest.portal === "string" && manifest.portal ? manifest.portal : config.releaseHomeURL;
        showUpdateNotice(candidate, portal);
      }
    } catch (e) {
      console.warn("update_check_unavailable");
    }
  }

  // ---- start-up ----

  async function loadVersion() {
    try {
      const version = await call("Version");
      $("versionLine").textContent = "Weergawe " + (version == null ? "" : version);
    } catch (e) {
      console.error("version_failed", errorMessage(e, ""));
    }
  }

  function wire() {
    for (const button of document.querySelectorAll(".nav-button")) {
      button.addEventListener("click", () => showPage(button.dataset.page));
    }
    $("viewModeButton").addEventListener("click", toggleViewMode);
    $("cancelButton").addEventListener("click", cancelTest);
    $("websiteButton").addEventListener("click", startWebsiteTest);
    $("openReportFolderButton").addEventListener("click", openReportFolder);
    $("exportEvidenceButton").addEventListener("click", exportEvidence);
    $("settingsForm").addEventListener("submit", saveSettings);
    $("home").addEventListener("click", (event) => {
      const button = event.target.closest('[data-action="toggle-proof"]');
      if (button) toggleProof();
    });
    $("reportList").addEventListener("click", (event) => {
      const button = event.target.closest("button[data-action]");
      if (!button) return;
      if (button.dataset.action === "open-report") openReport(button.dataset.path);
      if (button.dataset.action === "rediagnose-report") rediagnoseReport(button.dataset.path);
    });
    on("probe-readiness", renderProbeStatus);
    on("diagnostic-progress", onProgress);
  }

  function startup() {
    loadVersion();
    loadReadiness();
    loadSettings();
    setTimeout(checkForUpdate, 1200);
  }

  // What inventory.js and the browser tests share with this file.
  window.kestrovanPage = {
    call,
    on,
    escapeHtml,
    escapeScriptString,
    num,
    fmt1,
    list,
    obj,
    errorMessage,
    localDateTime,
    showError,
    clearHomeError,
    startTest,
    startClock,
    stopClock,
    renderReport,
    viewMode,
    hooks,
    isTestRunning: () => testRunning,
  };
  window.escapeHtml = escapeHtml;
  window.escapeScriptString = escapeScriptString;
  window.isNewerVersion = isNewerVersion;
  window.breakAnalysis = breakAnalysis;
  window.headlineFor = headlineFor;

  // The stored view mode applies before the first paint.
  applyViewMode();
  wire();
  // inventory.js registers its hooks before this runs: both scripts have
  // executed by the time the document is parsed.
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startup);
  else startup();
})();
