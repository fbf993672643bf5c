// Who is on the network: the devices page with its counts, review cards,
// device cards, naming and trust choices, and the local security
// observations. Also the parts of the home page that start from a
// preflight or look at the local side: the full-test preparation with its
// busy-network dialog, the connection-path highlighting, the technical-mode
// additions to a rendered report, and the expected-speed settings panel.
//
// Device names arrive from the network (mDNS, SSDP, host names), so every
// inventory text is escaped before it reaches markup and device identities
// travel in data- attributes, never in script text.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { call, on, escapeHtml, num, fmt1, list, obj, errorMessage, localDateTime } = page;
  const $ = (id) => document.getElementById(id);

  // The observation list of the most recent preflight the page received.
  let lastSecurity = [];
  let networkRefreshRunning = false;
  let fullTestPreparing = false;
  // The last rendered devices by identity (for the current name when renaming).
  let devicesById = new Map();

  const END_TYPES = new Set(["TEST_COMPLETED", "TEST_CANCELLED", "TEST_FAILED"]);

  // ---- full-test preparation and the busy-network dialog ----

  function isBusy(state) {
    return state === "POSSIBLY_CONTAMINATED" || state === "CONTAMINATED";
  }

  async function prepareFullTest() {
    if (fullTestPreparing) return;
    fullTestPreparing = true;
    const button = $("fullTestButton");
    page.clearHomeError();
    button.disabled = true;
    button.textContent = "BEREI TOETS VOOR…";
    $("progressBlock").hidden = false;
    $("progressStage").textContent = "Berei die volledige internetdiagnose voor…";
    $("progressTarget").textContent = "Kontroleer Wi-Fi/LAN en plaaslike verkeer…";
    page.startClock();
    try {
      $("progressTarget").textContent = "Meet bestaande rekenaarverkeer voordat kapasiteit getoets word.";
      const preflight = obj(await call("Preflight"));
      lastSecurity = list(obj(preflight.security).observations);
      if (isBusy(obj(preflight.contamination).state)) {
        openBusyDialog(obj(preflight.traffic));
        return;
      }
      await page.startTest("full", "", false);
    } catch (e) {
      page.showError({ message: "Kestrovan kon nie die volledige diagnose voorberei nie." });
    } finally {
      page.stopClock();
      fullTestPreparing = false;
      button.disabled = false;
      button.textContent = "TOETS MY INTERNET VOLLEDIG";
    }
  }

  function openBusyDialog(traffic) {
    $("busyReceive").textContent = fmt1(traffic.receive_mbps) + " Mbps";
    $("busyTransmit").textContent = fmt1(traffic.transmit_mbps) + " Mbps";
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
      page.startTest("full", "", false);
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

  // ---- connection path ----

  // Which node of the path a progress text is about: 0 this computer,
  // 1 Wi-Fi/LAN, 2 the internet connection, 3 the probe, 4 websites.
  function pathNodeIndex(text) {
    const t = String(text == null ? "" : text).toLowerCase();
    const any = (...words) => words.some((w) => t.includes(w));
    let index = 0;
    if (any("dns", "http", "website")) index = 4;
    else if (any("probe", "throughput", "johannesburg")) index = 3;
    else if (any("gateway", "ping", "local")) index = 1;
    if (any("tcp", "route", "internet")) index = Math.max(index, 2);
    return index;
  }

  function highlightPath(payload) {
    const ev = obj(payload);
    const index = pathNodeIndex((ev.message || "") + " " + (ev.stage || ""));
    const ended = END_TYPES.has(ev.type);
    for (let i = 0; i < 5; i++) {
      const node = $("pathNode" + i);
      node.classList.toggle("done", i < index);
      node.classList.toggle("active", !ended && i === index);
      if (!ended && i === index) node.setAttribute("aria-current", "step");
      else node.removeAttribute("aria-current");
    }
  }

  // ---- technical-mode additions to a rendered report ----

  function contactText(diagnosis, checks) {
    const text = (
      (diagnosis.summary || "") + " " + (diagnosis.technicalExplanation || "") + " " + checks
    ).toLowerCase();
    const any = (...words) => words.some((w) => text.includes(w));
    if (any("website", "destination", "server response")) {
      return "Contact the website or online-service provider if only that destination is affected.";
    }
    if (any("wifi", "local network", "router")) {
      return "Try the suggested local checks first. Contact your router or Wi-Fi installer only if the problem repeats nearby.";
    }
    if (any("isp", "upstream", "route")) {
      return "Contact your ISP with the saved report if repeated tests show the same Internet-path problem.";
    }
    return "No fault report is recommended yet. Repeat the test while the problem is happening.";
  }

  function classToken(value) {
    return String(value || "").toLowerCase().replace(/[^a-z0-9_-]/g, "");
  }

  function section(title, html, extraClass) {
    return (
      '<div class="card-section' + (extraClass ? " " + extraClass : "") + '"><h4>' +
      escapeHtml(title) + "</h4><p>" + html + "</p></div>"
    );
  }

  function technicalCard(diagnosis) {
    const d = obj(diagnosis);
    const checks = list(d.recommendedNextChecks).join(" ");
    return (
      '<article class="consumer-card diagnosis-card severity-' + classToken(d.severity) + '" data-code="' +
      escapeHtml(d.code || "") + '" lang="en">' +
      (d.code ? '<div class="card-code">' + escapeHtml(d.code) + "</div>" : "") +
      section("WHAT HAPPENED", "<strong>" + escapeHtml(d.summary || "") + "</strong>") +
      section(
        "LIKELY CAUSE",
        escapeHtml(d.technicalExplanation || "Kestrovan does not yet have enough evidence to name one cause.")
      ) +
      section("WHAT YOU CAN DO", escapeHtml(checks || "Repeat the test while the problem is visible.")) +
      section("WHO TO CONTACT", escapeHtml(contactText(d, checks)), "contact") +
      '<details class="proof-details"><summary>SHOW PROOF</summary>' +
      "<p>" + escapeHtml(list(d.evidence).join(" · ")) + "</p>" +
      "<p>Confidence: " + escapeHtml(d.confidence || "") + "</p></details>" +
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
    let evidence = "<p>" + escapeHtml(list(a.evidence).join(" · ")) + "</p>";
    const accounting = a.traffic_accounting;
    if (accounting && typeof accounting === "object") {
      evidence +=
        "<p>" + escapeHtml(
          "Interface received " + megabytes(accounting.observed_receive_bytes) + " MB; Kestrovan expected " +
            megabytes(accounting.kestrovan_expected_receive_bytes) + " MB; unattributed " +
            megabytes(accounting.unattributed_receive_bytes) + " MB."
        ) + "</p>" +
        "<p>" + escapeHtml(
          "Interface transmitted " + megabytes(accounting.observed_transmit_bytes) + " MB; Kestrovan expected " +
            megabytes(accounting.kestrovan_expected_transmit_bytes) + " MB; unattributed " +
            megabytes(accounting.unattributed_transmit_bytes) + " MB."
        ) + "</p>" +
        "<p>" + escapeHtml(accounting.caveat || "") + "</p>";
    }
    evidence += "<p>Confidence: " + escapeHtml(a.confidence || "LOW") + "</p>";
    return (
      '<article class="consumer-card quality-card severity-' + tone + '" lang="en">' +
      '<h3 class="card-heading">' + escapeHtml("TEST QUALITY: " + (state || "UNKNOWN")) + "</h3>" +
      "<p>" + escapeHtml(list(a.reasons).join(" ")) + "</p>" +
      (state !== "CLEAN" ? '<p class="caution">Internet capacity conclusions should be interpreted cautiously.</p>' : "") +
      '<details class="proof-details"><summary>Evidence</summary>' + evidence + "</details>" +
      "</article>"
    );
  }

  function renderTechnical(report) {
    const r = obj(report);
    $("diagnosisCards").innerHTML = list(r.diagnoses).map(technicalCard).join("");
    const state = obj(r.test_contamination).state;
    $("pathNode1").textContent = isBusy(state)
      ? "LOCAL NETWORK ⚠ Existing computer traffic may affect throughput results."
      : "LOCAL NETWORK";
    $("contaminationArea").innerHTML = qualityCard(r.test_contamination);
  }

  // ---- expected-speed settings panel ----

  const SPEED_MODES = ["unknown", "fixed", "variable"];

  function addSpeedPanel() {
    const panel = document.createElement("fieldset");
    panel.id = "expectedSpeedPanel";
    panel.className = "speed-panel";
    panel.lang = "en";
    panel.innerHTML =
      "<legend>THIS INTERNET CONNECTION</legend>" +
      "<p>Choose how speed should be interpreted for the connection you are testing.</p>" +
      '<label class="field" for="expectedSpeedMode"><span class="field-label">Connection expectation</span>' +
      '<select id="expectedSpeedMode">' +
      '<option value="unknown">I do not know</option>' +
      '<option value="fixed">Fixed/home package</option>' +
      '<option value="variable">Mobile/LTE/5G — variable speed</option>' +
      "</select></label>" +
      '<div class="field-row">' +
      '<label class="field" for="expectedDownloadMbps"><span class="field-label">Expected download Mbps</span>' +
      '<input type="number" id="expectedDownloadMbps" min="0" step="0.1" value="0"></label>' +
      '<label class="field" for="expectedUploadMbps"><span class="field-label">Expected upload Mbps</span>' +
      '<input type="number" id="expectedUploadMbps" min="0" step="0.1" value="0"></label>' +
      "</div>" +
      '<p class="muted">Mobile or unknown speeds are measured but never called poor from Mbps alone.</p>';
    $("settingsForm").insertBefore(panel, $("settingsActions"));
  }

  function fillSpeedSettings(settings) {
    const mode = settings.expectedSpeedMode;
    $("expectedSpeedMode").value = SPEED_MODES.includes(mode) ? mode : "unknown";
    $("expectedDownloadMbps").value = String(num(settings.expectedDownloadMbps));
    $("expectedUploadMbps").value = String(num(settings.expectedUploadMbps));
  }

  function readSpeedSettings(record) {
    record.expectedSpeedMode = $("expectedSpeedMode").value;
    record.expectedDownloadMbps = Math.max(0, num($("expectedDownloadMbps").value));
    record.expectedUploadMbps = Math.max(0, num($("expectedUploadMbps").value));
  }

  // ---- devices: names and labels ----

  const TRUST_LABELS = {
    THIS_DEVICE: "HIERDIE REKENAAR",
    GATEWAY: "ROUTER / GATEWAY",
    TRUSTED: "MY TOESTEL",
    KNOWN: "BEKEND",
    VISITOR: "BESOEKER",
    WATCH: "HOU DOP",
    NEW: "NUUT",
    UNKNOWN: "ONBEKEND",
    IGNORED: "GEIGNOREER",
  };

  const REVIEW_REASONS = {
    FIRST_SEEN: "Eerste keer op hierdie netwerk gesien.",
    RETURNED_AFTER_ABSENCE: "Hierdie toestel het ná ’n ongewone afwesigheid teruggekeer.",
  };

  const REVIEW_ACTIONS = [
    ["JA, DIT IS MYNE", "TRUSTED", "primary"],
    ["BESOEKER", "VISITOR", "secondary"],
    ["BEKEND EN NORMAAL", "KNOWN", "secondary"],
    ["HOU DOP", "WATCH", "secondary"],
    ["EK KEN DIT NIE", "UNKNOWN", "danger"],
  ];

  // The name a device is shown by, and where that name came from.
  function nameAndSource(device) {
    const d = obj(device);
    if (d.user_assigned_name) return { name: String(d.user_assigned_name), source: "Jou naam" };
    if (d.hostname) {
      const host = String(d.hostname);
      return { name: host, source: list(d.mdns_names).includes(host) ? "mDNS-naam" : "Netwerknaam" };
    }
    const described = list(d.ssdp_metadata).find((entry) => entry && entry.friendly_name);
    if (described) return { name: String(described.friendly_name), source: "Toestelbeskrywing" };
    if (d.vendor) return { name: "Onbekende " + d.vendor + "-toestel", source: "Vervaardiger herken" };
    return { name: "Onbekende toestel", source: "Geen naam gevind" };
  }

  function displayName(device) {
    return nameAndSource(device).name;
  }

  function displayNameSource(device) {
    return nameAndSource(device).source;
  }

  function sortName(device) {
    const d = obj(device);
    return String(d.user_assigned_name || d.hostname || d.vendor || "");
  }

  function trustLabel(state) {
    return TRUST_LABELS[state] || String(state || "");
  }

  function reviewReason(flag) {
    return REVIEW_REASONS[flag] || "Kestrovan vra dat jy hierdie toestel hersien.";
  }

  function seenText(device) {
    const count = num(device.seen_count) > 0 ? num(device.seen_count) : 1;
    return count + " waarneming" + (count === 1 ? "" : "s");
  }

  function addressLine(device) {
    const d = obj(device);
    return list(d.ip_addresses).join(", ") + (d.vendor ? " · " + d.vendor : "");
  }

  function nameBlock(device) {
    const named = nameAndSource(device);
    return (
      '<div class="device-head"><strong class="device-name">' + escapeHtml(named.name) + "</strong>" +
      '<span class="device-source">' + escapeHtml("Naambron: " + named.source) + "</span></div>"
    );
  }

  function deviceCard(device) {
    const d = obj(device);
    const id = escapeHtml(d.observation_id || "");
    const state = d.trust_state || "";
    let buttons =
      '<button type="button" class="secondary small" data-action="name" data-id="' + id + '">' +
      (d.user_assigned_name ? "VERANDER NAAM" : "GEE NAAM") + "</button>";
    if (state !== "THIS_DEVICE" && state !== "GATEWAY") {
      buttons +=
        '<button type="button" class="secondary small" data-action="trust" data-state="WATCH" data-id="' + id +
        '">HOU DOP</button>';
    }
    return (
      '<article class="device-card ' + (d.reachable === true ? "online" : "offline") + '">' +
      nameBlock(d) +
      '<p class="device-meta"><em class="trust trust-' + classToken(state) + '">' + escapeHtml(trustLabel(state)) +
      "</em>" + escapeHtml(" · " + addressLine(d)) + "</p>" +
      '<p class="device-seen small">' +
      escapeHtml(
        "Eerste gesien: " + localDateTime(d.first_seen) + " · Laaste gesien: " + localDateTime(d.last_seen) +
          " · " + seenText(d)
      ) +
      "</p>" +
      '<div class="actions">' + buttons + "</div>" +
      "</article>"
    );
  }

  function reviewCard(device) {
    const d = obj(device);
    const id = escapeHtml(d.observation_id || "");
    const buttons = REVIEW_ACTIONS.map(
      ([label, state, kind]) =>
        '<button type="button" class="' + kind + ' small" data-action="trust" data-state="' + state +
        '" data-id="' + id + '">' + escapeHtml(label) + "</button>"
    ).join("");
    return (
      '<article class="device-review">' +
      '<span class="review-dot" aria-hidden="true"></span>' +
      '<div class="review-body">' +
      nameBlock(d) +
      '<p class="review-reason">' + escapeHtml(reviewReason(d.presence_flag)) + "</p>" +
      '<p class="small">' + escapeHtml(addressLine(d)) + "</p>" +
      '<p class="review-question">Ken jy hierdie toestel, en is dit normaal dat dit hier verbind?</p>' +
      '<div class="actions">' + buttons + "</div>" +
      "</div></article>"
    );
  }

  // ---- devices: rendering ----

  function renderDevices(devicesArg, overviewArg) {
    const devices = list(devicesArg).filter((d) => d && typeof d === "object");
    const overview = obj(overviewArg);
    devicesById = new Map(devices.map((d) => [String(d.observation_id || ""), d]));

    const counts = [
      ["TANS SIGBAAR", overview.visibleNow, ""],
      ["BEKENDE TOESTELLE", overview.knownDevices, ""],
      ["NUUT", overview.newDevices, ""],
      ["VRA JOU AANDAG", overview.needsReview, "attention"],
      ["NIE TANS SIGBAAR NIE", overview.offlineDevices, ""],
    ];
    $("deviceCounts").innerHTML = counts
      .map(
        ([label, value, kind]) =>
          '<div class="tile count-tile' + (kind && num(value) > 0 ? " " + kind : "") + '">' +
          '<div class="tile-label">' + escapeHtml(label) + "</div>" +
          '<div class="tile-value">' + escapeHtml(String(num(value))) + "</div></div>"
      )
      .join("");
    $("presenceAccuracy").textContent = overview.accuracyMessage || "";

    const review = list(overview.reviewDevices).filter((d) => d && typeof d === "object");
    $("reviewPanel").hidden = review.length === 0;
    $("reviewDevices").innerHTML = review.map(reviewCard).join("");

    const sorted = devices.slice().sort((a, b) => sortName(a).localeCompare(sortName(b)));
    const online = sorted.filter((d) => d.reachable === true);
    const offline = sorted.filter((d) => d.reachable !== true);
    $("onlineDeviceList").innerHTML = online.length
      ? online.map(deviceCard).join("")
      : '<p class="muted empty">Geen toestelle is tans sigbaar nie.</p>';
    $("offlineDeviceList").innerHTML = offline.length
      ? offline.map(deviceCard).join("")
      : '<p class="muted empty">Geen bekende aflyn toestelle nie.</p>';
  }

  function renderSecurity(observations) {
    const items = list(observations).filter((o) => o && typeof o === "object");
    $("securityObservations").innerHTML = items.length
      ? items
          .map(
            (o) =>
              '<div class="observation severity-' + classToken(o.severity) + '">' +
              "<p><strong>" + escapeHtml((o.severity || "") + " — " + (o.summary || "")) + "</strong></p>" +
              '<details><summary>Evidence</summary><p>' + escapeHtml(list(o.evidence).join(" · ")) + "</p>" +
              "<p>" + escapeHtml("Confidence: " + (o.confidence || "")) + "</p></details></div>"
          )
          .join("")
      : '<p class="muted empty">Geen waarnemings nie.</p>';
  }

  // ---- devices: status line, refresh and choices ----

  function setStatus(kind, text) {
    const line = $("discoveryStatus");
    line.classList.remove("working", "success", "error");
    if (kind) line.classList.add(kind);
    line.textContent = text;
  }

  async function loadDevicesAndPresence() {
    const devices = list(await call("NetworkDevices"));
    const overview = obj(await call("NetworkPresence"));
    renderDevices(devices, overview);
    return devices;
  }

  async function refreshNetwork() {
    if (networkRefreshRunning) return;
    networkRefreshRunning = true;
    const button = $("networkRefreshButton");
    button.disabled = true;
    button.classList.add("working");
    button.innerHTML = '<span class="spinner" aria-hidden="true"></span>SCANNING NETWORK…';
    setStatus("working", "Scanning your local network. This can take up to a minute…");
    try {
      const preflight = obj(await call("Preflight"));
      setStatus("working", "Network scan complete. Loading the devices found…");
      lastSecurity = list(obj(preflight.security).observations);
      const devices = await loadDevicesAndPresence();
      renderSecurity(lastSecurity);
      const n = devices.length;
      setStatus("success", "Network scan complete. " + n + " device" + (n === 1 ? "" : "s") + " found.");
    } catch (e) {
      setStatus("error", "Kestrovan could not refresh the network. Please check the connection and try again.");
      console.error("network_refresh_failed", errorMessage(e, String(e)));
    } finally {
      networkRefreshRunning = false;
      button.disabled = false;
      button.classList.remove("working");
      button.textContent = "SOEK NOU";
    }
  }

  async function saveChoice(id, name, state) {
    setStatus("working", "Stoor toestelkeuse…");
    try {
      const result = obj(await call("UpdateNetworkDevice", id, name, state));
      if (result.error) {
        throw new Error(obj(result.error).Message || "Die toestelkeuse kon nie gestoor word nie.");
      }
      await loadDevicesAndPresence();
      setStatus("success", "Toestelkeuse is gestoor.");
    } catch (e) {
      setStatus("error", "Kon nie toestelkeuse stoor nie: " + errorMessage(e, String(e)));
    }
  }

  function nameDevice(id) {
    const current = obj(devicesById.get(id)).user_assigned_name || "";
    const answer = window.prompt("Gee hierdie toestel ’n herkenbare naam:", current);
    if (answer == null || !answer.trim()) return;
    saveChoice(id, answer.trim(), "");
  }

  function onDeviceButton(event) {
    const button = event.target.closest("button[data-action]");
    if (!button || !button.dataset.id) return;
    if (button.dataset.action === "name") nameDevice(button.dataset.id);
    if (button.dataset.action === "trust") saveChoice(button.dataset.id, "", button.dataset.state || "");
  }

  async function onPresenceUpdated(payload) {
    const overview = obj(payload);
    const nav = $("navDevices");
    const attention = num(overview.needsReview) > 0;
    nav.classList.toggle("needs-attention", attention);
    if (attention) nav.setAttribute("aria-description", "Aandag nodig");
    else nav.removeAttribute("aria-description");
    try {
      renderDevices(list(await call("NetworkDevices")), overview);
    } catch (e) {
      console.error("network_presence_render_failed", errorMessage(e, String(e)));
    }
  }

  // ---- start-up ----

  function startup() {
    const refresh = $("networkRefreshButton");
    refresh.textContent = "SOEK NOU";
    const status = document.createElement("p");
    status.id = "discoveryStatus";
    status.className = "status-line discovery-status";
    status.setAttribute("role", "status");
    status.setAttribute("aria-live", "polite");
    $("devicesHeaderText").appendChild(status);
    call("Platform")
      .then((name) => {
        if (name) $("devicesComputer").textContent = name + "-rekenaar";
      })
      .catch(() => {});

    addSpeedPanel();
    wireBusyDialog();

    refresh.addEventListener("click", refreshNetwork);
    $("navDevices").addEventListener("click", refreshNetwork);
    $("fullTestButton").addEventListener("click", prepareFullTest);
    $("devices").addEventListener("click", onDeviceButton);

    on("discovery-progress", (payload) => {
      $("discoveryStatus").textContent = obj(payload).message || "";
    });
    on("network-presence-updated", onPresenceUpdated);
    on("diagnostic-progress", highlightPath);

    page.hooks.renderTechnical = renderTechnical;
    page.hooks.fillSettings = fillSpeedSettings;
    page.hooks.readSettings = readSpeedSettings;
  }

  window.pathNodeIndex = pathNodeIndex;
  window.displayName = displayName;
  window.displayNameSource = displayNameSource;

  startup();
})();
