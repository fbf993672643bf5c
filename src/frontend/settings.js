// The settings page: the default profile, the report folder, the advanced
// switch and how speed is judged for this connection. Saving writes the
// whole settings record back, so fields this page does not show stay as
// they are.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { $, call, escapeHtml, num, obj, errorMessage } = page.lib;
  const { af, en } = page.words;

  const SPEED_MODES = ["unknown", "fixed", "variable"];

  function addSpeedPanel() {
    const panel = document.createElement("fieldset");
    panel.id = "expectedSpeedPanel";
    panel.className = "speed-panel";
    panel.lang = "en";
    const option = (mode) => '<option value="' + mode + '">' + escapeHtml(en("speed.mode." + mode)) + "</option>";
    panel.innerHTML =
      "<legend>" + escapeHtml(en("speed.legend")) + "</legend>" +
      "<p>" + escapeHtml(en("speed.line")) + "</p>" +
      '<label class="field" for="expectedSpeedMode"><span class="field-label">' + escapeHtml(en("speed.mode")) +
      "</span>" + '<select id="expectedSpeedMode">' + SPEED_MODES.map(option).join("") + "</select></label>" +
      '<div class="field-row">' +
      '<label class="field" for="expectedDownloadMbps"><span class="field-label">' + escapeHtml(en("speed.download")) +
      "</span>" + '<input type="number" id="expectedDownloadMbps" min="0" step="0.1" value="0"></label>' +
      '<label class="field" for="expectedUploadMbps"><span class="field-label">' + escapeHtml(en("speed.upload")) +
      "</span>" + '<input type="number" id="expectedUploadMbps" min="0" step="0.1" value="0"></label>' +
      "</div>" +
      '<p class="muted">' + escapeHtml(en("speed.note")) + "</p>";
    $("settingsForm").insertBefore(panel, $("settingsActions"));
  }

  function setStatus(text, kind) {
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
      page.views.home.setAdvancedOpen(s.advanced === true);
      $("expectedSpeedMode").value = SPEED_MODES.includes(s.expectedSpeedMode) ? s.expectedSpeedMode : "unknown";
      $("expectedDownloadMbps").value = String(num(s.expectedDownloadMbps));
      $("expectedUploadMbps").value = String(num(s.expectedUploadMbps));
    } catch (e) {
      setStatus(errorMessage(e, af("settings.loadFailed")), "error");
    }
  }

  async function saveSettings(event) {
    if (event) event.preventDefault();
    const button = $("saveSettingsButton");
    button.disabled = true;
    setStatus("", null);
    try {
      const record = obj(await call("GetSettings"));
      record.defaultProfile = $("defaultProfile").value;
      record.reportFolder = $("reportFolder").value;
      record.advanced = $("advanced").checked;
      record.expectedSpeedMode = $("expectedSpeedMode").value;
      record.expectedDownloadMbps = Math.max(0, num($("expectedDownloadMbps").value));
      record.expectedUploadMbps = Math.max(0, num($("expectedUploadMbps").value));
      const result = await call("PutSettings", record);
      if (result && typeof result === "object" && (result.Message || result.message || result.Code)) {
        setStatus(errorMessage(result, af("settings.saveFailed")), "error");
        return;
      }
      page.views.home.setAdvancedOpen(record.advanced === true);
      setStatus(record.expectedSpeedMode === "fixed" ? en("settings.savedFixed") : en("settings.savedOther"), "success");
    } catch (e) {
      setStatus(errorMessage(e, af("settings.saveFailed")), "error");
    } finally {
      button.disabled = false;
    }
  }

  page.views.settings = {
    mount() {
      addSpeedPanel();
      $("settingsForm").addEventListener("submit", saveSettings);
      loadSettings();
    },
    show: loadSettings,
    render() {},
  };
})();
