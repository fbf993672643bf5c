// Who is on the network: the devices page with its counts, review cards,
// device cards, naming and trust choices, and the local security
// observations of the last preflight.
//
// Device names arrive from the network (mDNS, SSDP, host names), so every
// inventory text is escaped before it reaches markup and device identities
// travel in data- attributes, never in script text.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { $, call, on, escapeHtml, num, list, obj, errorMessage, localDateTime, classToken } = page.lib;
  const { af, en, has } = page.words;

  const COUNTS = ["visibleNow", "knownDevices", "newDevices", "needsReview", "offlineDevices"];
  const REVIEW_ACTIONS = [
    ["TRUSTED", "primary"],
    ["VISITOR", "secondary"],
    ["KNOWN", "secondary"],
    ["WATCH", "secondary"],
    ["UNKNOWN", "danger"],
  ];

  // The observation list of the most recent preflight the page received.
  let lastSecurity = [];
  let networkRefreshRunning = false;
  // The last rendered devices by identity (for the current name when renaming).
  let devicesById = new Map();

  // ---- names and labels ----

  // The name a device is shown by, and where that name came from.
  function nameAndSource(device) {
    const d = obj(device);
    if (d.user_assigned_name) return { name: String(d.user_assigned_name), source: af("devices.source.user") };
    if (d.hostname) {
      const host = String(d.hostname);
      const mdns = list(d.mdns_names).includes(host);
      return { name: host, source: af(mdns ? "devices.source.mdns" : "devices.source.network") };
    }
    const described = list(d.ssdp_metadata).find((entry) => entry && entry.friendly_name);
    if (described) return { name: String(described.friendly_name), source: af("devices.source.ssdp") };
    if (d.vendor) return { name: af("devices.vendorDevice", { vendor: d.vendor }), source: af("devices.source.vendor") };
    return { name: af("devices.unknownDevice"), source: af("devices.source.none") };
  }

  function sortName(device) {
    const d = obj(device);
    return String(d.user_assigned_name || d.hostname || d.vendor || "");
  }

  function trustLabel(state) {
    return has("af", "devices.trust." + state) ? af("devices.trust." + state) : String(state || "");
  }

  function reviewReason(flag) {
    return has("af", "devices.reason." + flag) ? af("devices.reason." + flag) : af("devices.reason.other");
  }

  function seenText(device) {
    const count = num(device.seen_count) > 0 ? num(device.seen_count) : 1;
    return af(count === 1 ? "devices.observations.one" : "devices.observations.many", { count });
  }

  function addressLine(device) {
    const d = obj(device);
    return list(d.ip_addresses).join(", ") + (d.vendor ? " · " + d.vendor : "");
  }

  function nameBlock(device) {
    const named = nameAndSource(device);
    return (
      '<div class="device-head"><strong class="device-name">' + escapeHtml(named.name) + "</strong>" +
      '<span class="device-source">' + escapeHtml(af("devices.nameSource", { source: named.source })) +
      "</span></div>"
    );
  }

  function deviceCard(device) {
    const d = obj(device);
    const id = escapeHtml(d.observation_id || "");
    const state = d.trust_state || "";
    let buttons =
      '<button type="button" class="secondary small" data-action="name" data-id="' + id + '">' +
      escapeHtml(af(d.user_assigned_name ? "devices.rename" : "devices.name")) + "</button>";
    if (state !== "THIS_DEVICE" && state !== "GATEWAY") {
      buttons +=
        '<button type="button" class="secondary small" data-action="trust" data-state="WATCH" data-id="' + id +
        '">' + escapeHtml(af("devices.watch")) + "</button>";
    }
    return (
      '<article class="device-card ' + (d.reachable === true ? "online" : "offline") + '">' +
      nameBlock(d) +
      '<p class="device-meta"><em class="trust trust-' + classToken(state) + '">' + escapeHtml(trustLabel(state)) +
      "</em>" + escapeHtml(" · " + addressLine(d)) + "</p>" +
      '<p class="device-seen small">' +
      escapeHtml(
        af("devices.seen", { first: localDateTime(d.first_seen), last: localDateTime(d.last_seen), count: seenText(d) })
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
      ([state, kind]) =>
        '<button type="button" class="' + kind + ' small" data-action="trust" data-state="' + state +
        '" data-id="' + id + '">' + escapeHtml(af("devices.action." + state)) + "</button>"
    ).join("");
    return (
      '<article class="device-review">' +
      '<span class="review-dot" aria-hidden="true"></span>' +
      '<div class="review-body">' +
      nameBlock(d) +
      '<p class="review-reason">' + escapeHtml(reviewReason(d.presence_flag)) + "</p>" +
      '<p class="small">' + escapeHtml(addressLine(d)) + "</p>" +
      '<p class="review-question">' + escapeHtml(af("devices.question")) + "</p>" +
      '<div class="actions">' + buttons + "</div>" +
      "</div></article>"
    );
  }

  // ---- rendering ----

  function renderDevices(devicesArg, overviewArg) {
    const devices = list(devicesArg).filter((d) => d && typeof d === "object");
    const overview = obj(overviewArg);
    devicesById = new Map(devices.map((d) => [String(d.observation_id || ""), d]));

    $("deviceCounts").innerHTML = COUNTS.map((key) => {
      const value = num(overview[key]);
      const attention = key === "needsReview" && value > 0;
      return (
        '<div class="tile count-tile' + (attention ? " attention" : "") + '">' +
        '<div class="tile-label">' + escapeHtml(af("devices.count." + key)) + "</div>" +
        '<div class="tile-value">' + escapeHtml(String(value)) + "</div></div>"
      );
    }).join("");
    $("presenceAccuracy").textContent = overview.accuracyMessage || "";

    const review = list(overview.reviewDevices).filter((d) => d && typeof d === "object");
    $("reviewPanel").hidden = review.length === 0;
    $("reviewDevices").innerHTML = review.map(reviewCard).join("");

    const sorted = devices.slice().sort((a, b) => sortName(a).localeCompare(sortName(b)));
    const online = sorted.filter((d) => d.reachable === true);
    const offline = sorted.filter((d) => d.reachable !== true);
    const empty = (key) => '<p class="muted empty">' + escapeHtml(af(key)) + "</p>";
    $("onlineDeviceList").innerHTML = online.length ? online.map(deviceCard).join("") : empty("devices.noneVisible");
    $("offlineDeviceList").innerHTML = offline.length ? offline.map(deviceCard).join("") : empty("devices.noneOffline");
  }

  function renderSecurity(observations) {
    const items = list(observations).filter((o) => o && typeof o === "object");
    $("securityObservations").innerHTML = items.length
      ? items
          .map(
            (o) =>
              '<div class="observation severity-' + classToken(o.severity) + '">' +
              "<p><strong>" + escapeHtml(en("devices.observation", { severity: o.severity || "", summary: o.summary || "" })) +
              "</strong></p>" +
              "<details><summary>" + escapeHtml(en("devices.evidence")) + "</summary><p>" +
              escapeHtml(list(o.evidence).join(" · ")) + "</p>" +
              "<p>" + escapeHtml(en("devices.confidence", { confidence: o.confidence || "" })) + "</p></details></div>"
          )
          .join("")
      : '<p class="muted empty">' + escapeHtml(af("devices.noObservations")) + "</p>";
  }

  // ---- status line, refresh and choices ----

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
    button.innerHTML = '<span class="spinner" aria-hidden="true"></span>' + escapeHtml(en("devices.scanning"));
    setStatus("working", en("devices.scanStarted"));
    try {
      const preflight = obj(await call("Preflight"));
      setStatus("working", en("devices.scanLoading"));
      lastSecurity = list(obj(preflight.security).observations);
      const devices = await loadDevicesAndPresence();
      renderSecurity(lastSecurity);
      // The devices stored earlier stay on show; a look that failed or a
      // list that could not be kept is said, never counted as found.
      if (preflight.devicesError) throw obj(preflight.devicesError);
      if (preflight.inventoryError) {
        const err = obj(preflight.inventoryError);
        setStatus("error", en("devices.inventoryFailed", { reason: String(err.Technical || err.Message || "") }));
        console.error("network_inventory_failed", String(err.Technical || ""));
        return;
      }
      const count = devices.length;
      setStatus("success", en(count === 1 ? "devices.scanDone.one" : "devices.scanDone.many", { count }));
    } catch (e) {
      setStatus("error", en("devices.scanFailed"));
      console.error("network_refresh_failed", errorMessage(e, String(e)));
    } finally {
      networkRefreshRunning = false;
      button.disabled = false;
      button.classList.remove("working");
      button.textContent = af("devices.search");
    }
  }

  async function saveChoice(id, name, state) {
    setStatus("working", af("devices.saving"));
    try {
      const result = obj(await call("UpdateNetworkDevice", id, name, state));
      if (result.error) throw new Error(obj(result.error).Message || af("devices.saveError"));
      await loadDevicesAndPresence();
      setStatus("success", af("devices.saved"));
    } catch (e) {
      setStatus("error", af("devices.saveFailed", { reason: errorMessage(e, String(e)) }));
    }
  }

  function nameDevice(id) {
    const current = obj(devicesById.get(id)).user_assigned_name || "";
    const answer = window.prompt(af("devices.namePrompt"), current);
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
    if (attention) nav.setAttribute("aria-description", af("devices.attention"));
    else nav.removeAttribute("aria-description");
    try {
      renderDevices(list(await call("NetworkDevices")), overview);
    } catch (e) {
      console.error("network_presence_render_failed", errorMessage(e, String(e)));
    }
  }

  // The header line names the computer once the platform is known; the
  // name sits in its own element.
  function showLead(platform) {
    const mark = "\u0000";
    const [before, after] = af("devices.lead", { computer: mark }).split(mark);
    const computer = platform ? af("devices.computer", { platform }) : af("devices.anyComputer");
    $("devicesLead").innerHTML =
      escapeHtml(before) + '<span id="devicesComputer">' + escapeHtml(computer) + "</span>" + escapeHtml(after || "");
  }

  function mount() {
    const refresh = $("networkRefreshButton");
    refresh.textContent = af("devices.search");
    const status = document.createElement("p");
    status.id = "discoveryStatus";
    status.className = "status-line discovery-status";
    status.setAttribute("role", "status");
    status.setAttribute("aria-live", "polite");
    $("devicesHeaderText").appendChild(status);
    showLead("");
    call("Platform")
      .then((name) => {
        if (name) showLead(String(name));
      })
      .catch(() => {});
    refresh.addEventListener("click", refreshNetwork);
    $("devices").addEventListener("click", onDeviceButton);
    on("discovery-progress", (payload) => {
      $("discoveryStatus").textContent = obj(payload).message || "";
    });
    on("network-presence-updated", onPresenceUpdated);
  }

  page.views.devices = {
    mount,
    // Every visit looks at the network afresh.
    show: refreshNetwork,
    render() {},
    // The observations of a preflight started elsewhere (the full test),
    // shown by this page's next refresh.
    setSecurity(observations) {
      lastSecurity = list(observations);
    },
  };
})();
