// The router and the shell: mounts every page's view, switches pages from
// the sidebar, keeps the view mode, shows the version and the update
// notice. Loaded last, after lib.js, words.js and the views.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { $, call, escapeHtml, obj, errorMessage, isNewerVersion } = page.lib;
  const { af, en } = page.words;
  const VIEW_MODE_KEY = "kestrovanViewMode";

  let activePage = "home";

  function show(name) {
    activePage = name;
    for (const button of document.querySelectorAll(".nav-button")) {
      const active = button.dataset.page === name;
      button.classList.toggle("active", active);
      if (active) button.setAttribute("aria-current", "page");
      else button.removeAttribute("aria-current");
    }
    for (const section of document.querySelectorAll(".page")) {
      section.classList.toggle("active", section.id === name);
    }
    const main = $("main");
    if (main) main.scrollTop = 0;
    const view = page.views[name];
    if (view) view.show();
  }

  // ---- view mode ----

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
    $("viewModeButton").textContent = af(technical ? "view.toStandard" : "view.toTechnical");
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
    for (const view of Object.values(page.views)) view.render();
  }

  // ---- version and update notice ----

  async function loadVersion() {
    try {
      const version = await call("Version");
      $("versionLine").textContent = af("shell.version", { version: version == null ? "" : version });
    } catch (e) {
      console.error("version_failed", errorMessage(e, ""));
    }
  }

  function showUpdateNotice(candidate, address) {
    if ($("updateNotice")) return;
    const notice = document.createElement("div");
    notice.id = "updateNotice";
    notice.className = "panel update-notice";
    notice.setAttribute("role", "status");
    notice.lang = "en";
    notice.innerHTML =
      '<div class="update-text"><strong class="update-title">' +
      escapeHtml(en("update.title", { version: candidate })) + "</strong>" +
      "<p>" + escapeHtml(en("update.line")) + "</p></div>" +
      '<button type="button" class="primary" id="updateDownloadButton">' + escapeHtml(en("update.download")) +
      "</button>";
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

  page.router = { show, activePage: () => activePage, viewMode };

  function startup() {
    for (const button of document.querySelectorAll(".nav-button")) {
      button.addEventListener("click", () => show(button.dataset.page));
    }
    $("viewModeButton").addEventListener("click", toggleViewMode);
    for (const view of Object.values(page.views)) view.mount();
    loadVersion();
    setTimeout(checkForUpdate, 1200);
  }

  // The words and the stored view mode apply before the first paint.
  page.words.fillDocument(document);
  applyViewMode();
  document.body.classList.remove("kv-loading");
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", startup);
  else startup();
})();
