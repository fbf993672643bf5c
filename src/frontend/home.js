// The diagnostic home page: readiness, the full-test preparation with its
// busy-network dialog, starting and cancelling a test, live progress and
// the connection path, and the rendering of a report (standard and
// technical). The verdict comes from the application's presentation as
// codes; this page only turns those codes into words and colours.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { $, call, on, escapeHtml, num, fmt1, list, obj, has, errorMessage, classToken } = page.lib;
  const words = page.words;
  const af = words.af;
  const en = words.en;

  const END_TYPES = new Set(["TEST_COMPLETED", "TEST_CANCELLED", "TEST_FAILED"]);
  // The application's own preparatory steps, before the run's stages.
  const APP_STAGES = new Set(["PREPARING", "PROBE_READINESS", "LOCAL_DISCOVERY"]);
  const METRIC_IDS = [
    "metricAdapter", "metricGateway", "metricDns", "metricPing", "metricJitter", "metricLoss",
    "metricTcp", "metricTls", "metricTtfb", "metricDownload", "metricUpload",
  ];
  // The path node that shows where the line breaks, by the verdict's place.
  const BREAK_NODE = {
    THIS_COMPUTER: 0,
    LOCAL_NETWORK: 1,
    ROUTER: 1,
    DNS: 2,
    INTERNET: 2,
    SIGN_IN_PAGE: 2,
    CAPACITY: 2,
    LOADED_LATENCY: 2,
    WEBSITE: 4,
  };

  let lastReport = null;
  let lastPath = "";
  let renderSeq = 0;
  let testRunning = false;
  let fullTestPreparing = false;
  let clockStart = 0;
  let clockTimer = null;
  // Loaded-latency phases that have started and not yet ended: their
  // start and end events differ only in being the first or second.
  const openPhases = new Set();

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

  function clearError() {
    const line = $("homeError");
    if (line) line.textContent = "";
  }

  function showError(err) {
    const message = errorMessage(err, en("error.diagnostic"));
    if (page.router.activePage() === "website") page.views.website.showError(message);
    else homeErrorLine().textContent = message;
    $("cancelButton").hidden = true;
  }

  // ---- readiness ----

  function probeLabel(state) {
    if (!state) return af("probeState.none");
    return words.has("af", "probeState." + state) ? af("probeState." + state) : String(state).replace(/_/g, " ");
  }

  function renderProbeStatus(status) {
    const state = obj(status).state;
    $("tileProbe").textContent = probeLabel(state);
    const pill = $("probePill");
    pill.classList.remove("unknown", "online", "offline");
    if (state === "CHECKING" || state === "UNKNOWN") {
      pill.textContent = af("pill.checking");
      pill.classList.add("unknown");
    } else if (state === "ONLINE_TRUSTED") {
      pill.textContent = af("pill.online");
      pill.classList.add("online");
    } else {
      pill.textContent = af("pill.attention");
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
    $("tileAdapter").textContent = network.adapter_name || af("tile.notDetected");
    $("tileLocalIp").textContent = network.local_ipv4 || af("value.none");
    $("tileGateway").textContent = network.default_gateway || af("tile.notDetected");
    renderProbeStatus(obj(readiness.probe));
    $("readinessLine").textContent = readiness.ready === true ? af("readiness.ready") : af("readiness.partial");
  }

  // ---- progress ----

  function startClock() {
    if (clockTimer) clearInterval(clockTimer);
    clockStart = Date.now();
    const bar = $("progressBar");
    bar.style.width = "";
    bar.classList.add("sweeping");
    $("progressTrack").removeAttribute("aria-valuenow");
    $("progressElapsed").textContent = af("progress.elapsed", { seconds: 0 });
    clockTimer = setInterval(() => {
      const seconds = Math.max(1, Math.floor((Date.now() - clockStart) / 1000));
      $("progressElapsed").textContent = af("progress.elapsed", { seconds });
    }, 500);
  }

  function stopClock() {
    if (clockTimer) clearInterval(clockTimer);
    clockTimer = null;
    clockStart = 0;
    $("progressBar").classList.remove("sweeping");
  }

  // The Afrikaans line for a run's event, made from its codes (the run's
  // own message is English and is not shown).
  function progressLine(ev) {
    const type = String(ev.type || "");
    const stage = String(ev.stage || "");
    const target = ev.target || af("progress.unnamedTarget");
    let keys;
    switch (type) {
      case "STAGE_COMPLETED":
        // A stage that measured nothing says so, never that it is done.
        keys = ev.outcome
          ? ["progress.STAGE_COMPLETED." + ev.outcome]
          : ["progress.STAGE_COMPLETED." + stage];
        break;
      case "TEST_STARTED":
        keys = [stage ? "progress.TEST_STARTED." + stage : "progress.TEST_STARTED"];
        break;
      case "STAGE_STARTED":
      case "TARGET_STARTED":
      case "BYTES_TRANSFERRED":
        keys = ["progress." + type + "." + stage];
        break;
      case "TARGET_COMPLETED":
        keys = [ev.outcome ? "progress.TARGET_COMPLETED." + ev.outcome : "progress.TARGET_COMPLETED"];
        break;
      case "STAGE_PROGRESS":
        if (openPhases.has(stage)) {
          openPhases.delete(stage);
          keys = ["progress.STAGE_PROGRESS." + stage + ".done"];
        } else {
          openPhases.add(stage);
          keys = ["progress.STAGE_PROGRESS." + stage];
        }
        break;
      default:
        keys = ["progress." + type];
    }
    const stageName = words.sayFirst("af", ["progress.stage." + stage, "progress.stage.other"]);
    return words.sayFirst("af", keys.concat("progress.other"), { target, stage: stageName });
  }

  // Which node of the path a run's event is about: 0 this computer,
  // 1 Wi-Fi/LAN, 2 the internet connection, 3 the probe, 4 websites.
  function pathNodeIndex(text) {
    const t = String(text == null ? "" : text).toLowerCase();
    const any = (...w) => w.some((x) => t.includes(x));
    let index = 0;
    if (any("dns", "http", "website")) index = 4;
    else if (any("probe", "throughput", "johannesburg")) index = 3;
    else if (any("gateway", "ping", "local")) index = 1;
    if (any("tcp", "route", "internet")) index = Math.max(index, 2);
    return index;
  }

  function markPath(active, ended, broken) {
    for (let i = 0; i < 5; i++) {
      const node = $("pathNode" + i);
      node.classList.toggle("done", active != null && i < active);
      node.classList.toggle("active", active != null && !ended && i === active);
      node.classList.toggle("broken", i === broken);
      if (active != null && !ended && i === active) node.setAttribute("aria-current", "step");
      else node.removeAttribute("aria-current");
    }
  }

  function onProgress(payload) {
    const ev = obj(payload);
    if (ev.type === "TEST_STARTED" && !APP_STAGES.has(ev.stage || "")) openPhases.clear();
    if (!clockStart) clockStart = Date.now();
    $("progressBlock").hidden = false;
    $("progressStage").textContent = progressLine(ev);
    let target = "";
    if (ev.target) target = af("progress.target", { target: ev.target });
    else if (num(ev.bytes) !== 0) target = af("progress.transferred", { mb: fmt1(num(ev.bytes) / 1e6) });
    $("progressTarget").textContent = target;
    const seconds = Math.max(Math.floor((Date.now() - clockStart) / 1000), Math.round(num(ev.elapsedMs) / 1000));
    $("progressElapsed").textContent = af("progress.elapsed", { seconds });
    const completed = num(ev.completedStages);
    const total = num(ev.totalStages);
    if (completed > 0) {
      const bar = $("progressBar");
      const percent = total ? (100 * completed) / total : 0;
      bar.classList.remove("sweeping");
      bar.style.width = percent + "%";
      $("progressTrack").setAttribute("aria-valuenow", String(Math.round(percent)));
    }
    const ended = END_TYPES.has(ev.type);
    markPath(pathNodeIndex((ev.message || "") + " " + (ev.stage || "")), ended, null);
    if (ended) {
      stopClock();
      $("cancelButton").hidden = true;
    }
  }

  // ---- the result area before, during and after a test ----

  function setHeadline(text, tone) {
    const el = $("headline");
    el.textContent = text;
    el.classList.remove("good", "warn", "poor");
    if (tone) el.classList.add(tone);
  }

  function setBreak(text, tone) {
    $("summary").textContent = text;
    $("breakSummary").textContent = text;
    $("breakBox").classList.remove("poor", "warn", "good");
    if (tone) $("breakBox").classList.add(tone);
  }

  function clearResult(tileText) {
    $("score").textContent = af("value.none");
    for (const id of METRIC_IDS) $(id).textContent = tileText;
    $("probeNote").hidden = true;
    $("categoryTiles").innerHTML = "";
    $("contaminationArea").innerHTML = "";
    $("diagnosisCards").innerHTML = "";
    $("proofPanel").hidden = true;
    $("technicalScores").innerHTML = "";
    $("evidenceActions").hidden = true;
    markPath(null, true, null);
  }

  // A test is under way: nothing of an earlier result is shown as if it
  // were this one's.
  function showRunning() {
    clearResult(af("running.tile"));
    setHeadline(af("running.headline"), null);
    setBreak(af("running.break"), null);
    $("summary").textContent = af("running.summary");
  }

  // No test is running (again): the last report, or the first texts.
  async function showIdle() {
    if (lastReport) {
      await renderReport(lastReport, lastPath);
      return;
    }
    clearResult(af("value.none"));
    setHeadline(af("idle.headline"), null);
    setBreak(af("idle.break"), null);
    $("summary").textContent = af("idle.summary");
  }

  // ---- starting a test ----

  function setTestButtons(enabled) {
    for (const button of $("homeActions").querySelectorAll("button")) {
      if (button.id !== "cancelButton") button.disabled = !enabled;
    }
    page.views.website.setEnabled(enabled);
  }

  // Runs one diagnostic; resolves with the run response once it has ended
  // and its report is rendered (null when it ended in an error).
  async function startTest(profile, website) {
    clearError();
    $("cancelButton").hidden = false;
    $("progressBlock").hidden = false;
    setTestButtons(false);
    testRunning = true;
    startClock();
    showRunning();
    try {
      const response = obj(await call("StartTest", { Profile: profile, Website: website ? String(website) : "" }));
      if (response.error) {
        await showIdle();
        showError(response.error);
        return null;
      }
      await renderReport(obj(response.report), response.path);
      return response;
    } catch (e) {
      await showIdle();
      showError({ message: af("test.startFailed") });
      return null;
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

  function isBusy(state) {
    return state === "POSSIBLY_CONTAMINATED" || state === "CONTAMINATED";
  }

  async function prepareFullTest() {
    if (fullTestPreparing) return;
    fullTestPreparing = true;
    const button = $("fullTestButton");
    clearError();
    button.disabled = true;
    button.textContent = af("fullTest.preparing");
    $("progressBlock").hidden = false;
    $("progressStage").textContent = af("fullTest.stage");
    $("progressTarget").textContent = af("fullTest.checkingLocal");
    startClock();
    showRunning();
    let started = false;
    try {
      $("progressTarget").textContent = af("fullTest.measuringTraffic");
      const preflight = obj(await call("Preflight"));
      page.views.devices.setSecurity(list(obj(preflight.security).observations));
      if (isBusy(obj(preflight.contamination).state)) {
        await showIdle();
        openBusyDialog(obj(preflight.traffic));
        return;
      }
      started = true;
      await startTest("full", "");
    } catch (e) {
      if (!started) await showIdle();
      showError({ message: af("fullTest.failed") });
    } finally {
      stopClock();
      fullTestPreparing = false;
      button.disabled = false;
      button.textContent = af("fullTest.button");
    }
  }

  function openBusyDialog(traffic) {
    $("busyReceive").textContent = af("busy.mbps", { value: fmt1(traffic.receive_mbps) });
    $("busyTransmit").textContent = af("busy.mbps", { value: fmt1(traffic.transmit_mbps) });
    $("busyDialog").hidden = false;
    $("busyAnywayButton").focus();
  }

  function closeBusyDialog() {
    $("busyDialog").hidden = true;
    $("fullTestButton").focus();
  }

  function wireBusyDialog() {
    $("busyWaitButton").addEventListener("click", () => {
      closeBusyDialog();
      setTimeout(prepareFullTest, 5000);
    });
    $("busyAnywayButton").addEventListener("click", () => {
      closeBusyDialog();
      startTest("full", "");
    });
    $("busyCancelButton").addEventListener("click", closeBusyDialog);
    $("busyDialog").addEventListener("keydown", (event) => {
      if (event.key === "Escape") {
        event.preventDefault();
        closeBusyDialog();
        return;
      }
      // Keep the focus inside the dialog while it is open.
      if (event.key === "Tab") {
        const buttons = Array.from($("busyDialog").querySelectorAll("button"));
        const first = buttons[0];
        const last = buttons[buttons.length - 1];
        if (event.shiftKey && document.activeElement === first) {
          event.preventDefault();
          last.focus();
        } else if (!event.shiftKey && document.activeElement === last) {
          event.preventDefault();
          first.focus();
        }
      }
    });
  }

  // ---- the verdict in words ----

  function headlineKey(report, verdict, score) {
    const status = obj(report).completion_status;
    if (status && status !== "COMPLETE") return "INCOMPLETE";
    // A presentation without a verdict has no break to report: the score
    // decides alone.
    const level = verdict.level || (typeof score === "number" && score >= 65 ? "GOOD" : "PROBLEM");
    if (level === "GOOD") return typeof score === "number" && score >= 85 ? "GOOD" : "NEEDS_ATTENTION";
    return words.has("af", "headline." + level) ? level : "NEEDS_ATTENTION";
  }

  const HEADLINE_TONE = { GOOD: "good", PROBLEM: "poor" };

  // The sentence for where the line breaks, and its colour: red for a
  // problem, amber for what needs attention or concerns one website.
  function breakText(verdict) {
    const code = verdict.breakCode;
    const subject = verdict.subject;
    const place = verdict.breakPlace;
    const tone = verdict.level === "PROBLEM" ? "poor" : "warn";
    if (code && words.has("af", "break." + code)) {
      // Without an address the sentence that needs none, where there is one.
      const bare = !subject && words.has("af", "break." + code + ".bare");
      return { text: af("break." + code + (bare ? ".bare" : ""), { subject }), tone };
    }
    if (place && place !== "NONE") {
      return {
        text: af("break.placed", {
          area: words.sayFirst("af", ["area." + place, "area.other"]),
          advice: words.sayFirst("af", ["advice." + place, "advice.other"]),
        }),
        tone,
      };
    }
    return { text: af("break.none"), tone: "good" };
  }

  // ---- metric tiles ----

  // The HTTPS timings: the list when it has entries, else the single record
  // of older reports when it names an address.
  function webMeasurements(report) {
    const r = obj(report);
    const many = list(r.http_tls_measurements).filter((m) => m && typeof m === "object");
    if (many.length) return many;
    const one = r.http_tls_measurement;
    return one && typeof one === "object" && one.url ? [one] : [];
  }

  function metricValue(record, key, unit) {
    return has(record, key) ? af(unit, { value: fmt1(record[key]) }) : af("metric.unavailable");
  }

  // A throughput direction measured nothing when the run says so or when
  // no transfer was long enough to give a sustained rate.
  function throughputMeasured(stats) {
    const s = obj(stats);
    return !s.not_measured && num(s.sustained_median_mbps) > 0;
  }

  function renderMetrics(report) {
    const network = obj(report.network);
    const gateway = obj(report.gateway_ping_statistics);
    const dns = list(report.dns_measurements).find((m) => m && typeof m === "object" && !m.error);
    const webs = webMeasurements(report);
    const throughput = obj(report.throughput);
    const notMeasured = af("metric.notMeasured");
    $("metricAdapter").textContent = network.adapter_name || af("metric.notFound");
    $("metricGateway").textContent = network.default_gateway || af("metric.notFound");
    $("metricDns").textContent = dns ? metricValue(dns, "duration_ms", "unit.ms") : notMeasured;
    // A gateway that was not pinged (no permission, no gateway) has no
    // figures; one that never answered has a loss but no times.
    const pinged = !gateway.not_measured && num(gateway.sent) > 0;
    const answered = pinged && (!has(gateway, "received") || num(gateway.received) > 0);
    $("metricPing").textContent = answered ? metricValue(gateway, "median_ms", "unit.ms") : notMeasured;
    $("metricJitter").textContent = answered ? metricValue(gateway, "jitter_ms", "unit.ms") : notMeasured;
    $("metricLoss").textContent = pinged ? metricValue(gateway, "loss_percent", "unit.percent") : notMeasured;
    // A web measurement that ended in an error timed nothing worth showing.
    const web = webs.find((m) => !m.error);
    $("metricTcp").textContent = web ? metricValue(web, "tcp_connect_ms", "unit.ms") : notMeasured;
    $("metricTls").textContent = web ? metricValue(web, "tls_handshake_ms", "unit.ms") : notMeasured;
    $("metricTtfb").textContent = web ? metricValue(web, "ttfb_ms", "unit.ms") : notMeasured;
    const speed = (stats) =>
      throughputMeasured(stats) ? metricValue(stats, "sustained_median_mbps", "unit.mbps") : notMeasured;
    $("metricDownload").textContent = speed(throughput.download_statistics);
    $("metricUpload").textContent = speed(throughput.upload_statistics);
    // The run's own words on why no controlled probe measured (and what did).
    const probeNote = typeof report.probe_note === "string" ? report.probe_note : "";
    $("probeNote").textContent = probeNote;
    $("probeNote").hidden = !probeNote;
  }

  // ---- cards ----

  function cardSection(title, html, extraClass) {
    return (
      '<div class="card-section' + (extraClass ? " " + extraClass : "") + '">' +
      "<h4>" + escapeHtml(title) + "</h4>" + html + "</div>"
    );
  }

  function para(text) {
    return "<p>" + escapeHtml(text) + "</p>";
  }

  // Advice as a list of sentences; a single text when there is no list.
  function steps(items, fallback) {
    const sentences = list(items).filter((s) => typeof s === "string" && s);
    if (!sentences.length) return para(fallback);
    return '<ul class="steps">' + sentences.map((s) => "<li>" + escapeHtml(s) + "</li>").join("") + "</ul>";
  }

  function consumerCard(card, isContamination) {
    const c = obj(card);
    return (
      '<article class="consumer-card' + (isContamination ? " contamination" : "") + '" lang="en"' +
      (c.code ? ' data-code="' + escapeHtml(c.code) + '"' : "") + ">" +
      (isContamination ? '<h3 class="card-heading">' + escapeHtml(en("card.contamination")) + "</h3>" : "") +
      cardSection(en("card.whatHappened"), para(c.whatHappened)) +
      cardSection(en("card.likelyCause"), para(c.likelyCause)) +
      cardSection(en("card.whatYouCanDo"), steps(c.steps, c.whatYouCanDo)) +
      cardSection(en("card.whoToContact"), para(c.whoToContact), "contact") +
      '<button type="button" class="secondary small proof-toggle" data-action="toggle-proof" ' +
      'aria-controls="proofPanel" aria-expanded="' + String(!$("proofPanel").hidden) + '">' +
      escapeHtml(en("card.showProof")) + "</button>" +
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

  // The technical card of one diagnosis; whom to contact is the one the
  // application chose for it (its card in the presentation).
  function technicalCard(diagnosis, card) {
    const d = obj(diagnosis);
    return (
      '<article class="consumer-card diagnosis-card severity-' + classToken(d.severity) + '" data-code="' +
      escapeHtml(d.code || "") + '" lang="en">' +
      (d.code ? '<div class="card-code">' + escapeHtml(d.code) + "</div>" : "") +
      cardSection(en("card.whatHappened"), "<p><strong>" + escapeHtml(d.summary || "") + "</strong></p>") +
      cardSection(en("card.likelyCause"), para(d.technicalExplanation || en("card.noCause"))) +
      cardSection(en("card.whatYouCanDo"), steps(d.recommendedNextChecks, en("card.noChecks"))) +
      cardSection(en("card.whoToContact"), para(obj(card).whoToContact || ""), "contact") +
      '<details class="proof-details"><summary>' + escapeHtml(en("card.showProof")) + "</summary>" +
      para(list(d.evidence).join(" · ")) +
      para(en("card.confidence", { confidence: d.confidence || "" })) + "</details>" +
      "</article>"
    );
  }

  function megabytes(bytes) {
    return (num(bytes) / 1e6).toFixed(2);
  }

  function qualityCard(assessment) {
    const a = obj(assessment);
    const state = a.state ? String(a.state) : "";
    const tone = state === "CLEAN" ? "good" : state === "UNKNOWN" ? "warning" : "poor";
    let evidence = para(list(a.evidence).join(" · "));
    const accounting = a.traffic_accounting;
    if (accounting && typeof accounting === "object") {
      evidence +=
        para(en("quality.received", {
          observed: megabytes(accounting.observed_receive_bytes),
          expected: megabytes(accounting.kestrovan_expected_receive_bytes),
          unattributed: megabytes(accounting.unattributed_receive_bytes),
        })) +
        para(en("quality.transmitted", {
          observed: megabytes(accounting.observed_transmit_bytes),
          expected: megabytes(accounting.kestrovan_expected_transmit_bytes),
          unattributed: megabytes(accounting.unattributed_transmit_bytes),
        })) +
        para(accounting.caveat || "");
    }
    evidence += para(en("card.confidence", { confidence: a.confidence || en("quality.lowConfidence") }));
    return (
      '<article class="consumer-card quality-card severity-' + tone + '" lang="en">' +
      '<h3 class="card-heading">' +
      escapeHtml(en("quality.title", { state: state || en("quality.unknown") })) + "</h3>" +
      para(list(a.reasons).join(" ")) +
      (state !== "CLEAN" ? '<p class="caution">' + escapeHtml(en("quality.caution")) + "</p>" : "") +
      '<details class="proof-details"><summary>' + escapeHtml(en("quality.evidence")) + "</summary>" + evidence +
      "</details></article>"
    );
  }

  function jsonSection(title, value) {
    return (
      '<details class="tech-section"><summary>' + escapeHtml(title) + "</summary>" +
      '<pre class="json">' + escapeHtml(JSON.stringify(value, null, 2)) + "</pre></details>"
    );
  }

  // ---- rendering a report ----

  function renderTechnical(report, p) {
    const cards = list(p.allCards);
    $("diagnosisCards").innerHTML = list(report.diagnoses)
      .map((d, i) => technicalCard(d, cards[i]))
      .join("");
    const state = obj(report.test_contamination).state;
    $("pathNode1").textContent = isBusy(state) ? en("path.localNetworkBusy") : en("path.localNetwork");
    $("contaminationArea").innerHTML = qualityCard(report.test_contamination);
  }

  async function renderReport(reportArg, path) {
    const report = obj(reportArg);
    const isNew = report !== lastReport;
    lastReport = report;
    lastPath = typeof path === "string" ? path : "";
    const seq = ++renderSeq;
    let presentation = null;
    try {
      presentation = await call("ConsumerPresentation", report);
    } catch (e) {
      console.error("consumer_presentation_failed", errorMessage(e, ""));
    }
    if (seq !== renderSeq) return; // a later rendering has taken over
    const p = obj(presentation);
    const verdict = obj(p.verdict);

    // Score and headline: a line that is down has no score to read.
    const score = typeof p.score === "number" && verdict.lineDown !== true ? p.score : undefined;
    $("score").textContent = score === undefined ? af("value.none") : String(score);
    const headline = headlineKey(report, verdict, score);
    setHeadline(af("headline." + headline), HEADLINE_TONE[headline] || "warn");

    // Where it breaks, in words and on the path.
    const where = breakText(verdict);
    setBreak(where.text, where.tone);
    const broken = BREAK_NODE[verdict.breakPlace];
    markPath(null, true, broken === undefined ? null : broken);

    renderMetrics(report);

    // Category tiles: a state that was not measured shows no judgement.
    $("categoryTiles").innerHTML = list(p.categories)
      .map((category) => {
        const c = obj(category);
        const state = String(c.state || "UNKNOWN").toUpperCase();
        const name = String(c.name || "");
        const label = words.has("af", "category." + name.toUpperCase()) ? af("category." + name.toUpperCase()) : name;
        let value = words.has("af", "state." + state) ? af("state." + state) : state;
        if (state === "UNKNOWN") value = af("metric.notMeasured");
        return (
          '<div class="tile category-tile state-' + escapeHtml(state.toLowerCase()) + '">' +
          '<div class="tile-label">' + escapeHtml(label) + "</div>" +
          '<div class="tile-value">' + escapeHtml(value) + "</div></div>"
        );
      })
      .join("");

    // Cards and proof.
    if (isNew) $("proofPanel").hidden = true;
    $("contaminationArea").innerHTML = p.contamination ? consumerCard(p.contamination, true) : "";
    $("diagnosisCards").innerHTML = list(p.cards).map((card) => consumerCard(card, false)).join("");
    const proof = obj(p.proof);
    const proofLines = [proof.gateway, proof.probe, proof.throughput].concat(list(proof.websites));
    $("proofLines").innerHTML = proofLines.map(para).join("");

    // Technical scores: one not measured shows no number.
    $("technicalScores").innerHTML = list(p.scores)
      .map((entry) => {
        const s = obj(entry);
        const measured = s.measurementStatus === "MEASURED" && typeof s.score === "number";
        const value = measured ? String(s.score) : af("value.none");
        return (
          '<div class="tile" data-score="' + escapeHtml(s.name || "") + '"><div class="tile-label">' +
          escapeHtml(words.sayFirst("af", ["score." + s.name, "value.none"])) + "</div>" +
          '<div class="tile-value">' + escapeHtml(value) + "</div></div>"
        );
      })
      .join("");
    $("technicalSections").innerHTML =
      jsonSection(af("section.NETWORK"), { network: report.network, gateway: report.gateway_ping_statistics }) +
      jsonSection(af("section.PROBE"), list(report.regional_probes)) +
      jsonSection(af("section.THROUGHPUT"), obj(report.throughput)) +
      jsonSection(af("section.WEBSITES"), webMeasurements(report)) +
      jsonSection(af("section.ROUTES"), list(report.traceroutes));
    $("rawJson").textContent = JSON.stringify(report, null, 2);

    if (page.router.viewMode() === "technical") renderTechnical(report, p);
    showEvidenceAction(lastPath, verdict.contact);
  }

  // ---- evidence for whoever should act ----

  // The export needs the report's saved file; a report that was not saved
  // (or none at all) offers nothing.
  function showEvidenceAction(path, contact) {
    $("evidenceActions").hidden = !path;
    $("exportEvidenceButton").textContent = words.sayFirst("en", ["evidence." + contact, "evidence.other"]);
    $("evidenceStatus").textContent = "";
    $("evidenceStatus").classList.remove("error");
  }

  async function exportEvidence() {
    const status = $("evidenceStatus");
    const button = $("exportEvidenceButton");
    status.classList.remove("error");
    status.textContent = en("evidence.writing");
    button.disabled = true;
    try {
      const response = obj(await call("ExportEvidence", lastPath));
      if (response.error) {
        status.textContent = errorMessage(response.error, en("evidence.failed"));
        status.classList.add("error");
        return;
      }
      status.textContent = en("evidence.saved", { path: String(response.path || "") });
    } catch (e) {
      status.textContent = errorMessage(e, en("evidence.failed"));
      status.classList.add("error");
    } finally {
      button.disabled = false;
    }
  }

  // ---- the view ----

  function mount() {
    wireBusyDialog();
    $("fullTestButton").addEventListener("click", prepareFullTest);
    $("cancelButton").addEventListener("click", cancelTest);
    $("exportEvidenceButton").addEventListener("click", exportEvidence);
    $("home").addEventListener("click", (event) => {
      if (event.target.closest('[data-action="toggle-proof"]')) toggleProof();
    });
    on("probe-readiness", renderProbeStatus);
    on("diagnostic-progress", onProgress);
    loadReadiness();
  }

  page.views.home = {
    mount,
    show() {},
    // Re-renders the last report (after the view mode changed).
    render() {
      if (lastReport && !testRunning) renderReport(lastReport, lastPath);
    },
    renderReport,
    startTest,
    showError,
    isTestRunning: () => testRunning,
    setAdvancedOpen(open) {
      $("advancedDetails").open = open === true;
    },
    pathNodeIndex,
  };
})();
