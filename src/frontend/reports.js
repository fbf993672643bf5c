// The previous-tests page: the saved reports, each opened on the home page
// or diagnosed again, and the button that opens their folder.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { $, call, escapeHtml, fmt1, num, list, obj, errorMessage, localDateTime } = page.lib;
  const en = page.words.en;

  // A speed of 0 is no measurement (a summary has no other way to say so).
  function speeds(summary) {
    const down = num(summary.download);
    const up = num(summary.upload);
    if (down <= 0 && up <= 0) return en("reports.noSpeed");
    const one = (v) => (v > 0 ? fmt1(v) : en("reports.noSpeed"));
    return en("reports.speeds", { down: one(down), up: one(up) });
  }

  function row(summary) {
    const s = obj(summary);
    const line1 = localDateTime(s.startedAt) + " · " + (s.profile || "");
    const line2 =
      (s.probe || en("reports.noProbe")) + " · " + speeds(s) + " · " + (s.majorDiagnosis || s.status || "");
    const path = escapeHtml(s.path || "");
    return (
      '<div class="panel report-row">' +
      '<div class="report-text"><div class="report-title">' + escapeHtml(line1) + "</div>" +
      '<div class="report-detail">' + escapeHtml(line2) + "</div></div>" +
      '<div class="actions">' +
      '<button type="button" class="secondary small" data-action="open-report" data-path="' + path + '">' +
      escapeHtml(en("reports.open")) + "</button>" +
      '<button type="button" class="secondary small" data-action="rediagnose-report" data-path="' + path + '">' +
      escapeHtml(en("reports.rediagnose")) + "</button>" +
      "</div></div>"
    );
  }

  async function loadReports() {
    const box = $("reportList");
    let reports;
    try {
      reports = list(await call("Reports"));
    } catch (e) {
      box.innerHTML = '<p class="error-line">' + escapeHtml(errorMessage(e, en("reports.readFailed"))) + "</p>";
      return;
    }
    box.innerHTML = reports.length
      ? reports.map(row).join("")
      : '<p class="muted empty">' + escapeHtml(en("reports.empty")) + "</p>";
  }

  async function openReport(path) {
    try {
      const response = obj(await call("LoadReport", path));
      if (response.error) {
        window.alert(errorMessage(response.error, en("reports.openFailed")));
        return;
      }
      page.router.show("home");
      await page.views.home.renderReport(obj(response.report), response.path);
    } catch (e) {
      window.alert(errorMessage(e, en("reports.openFailed")));
    }
  }

  async function rediagnoseReport(path) {
    try {
      const response = obj(await call("Rediagnose", path));
      if (response.error) {
        window.alert(errorMessage(response.error, en("reports.rediagnoseFailed")));
        return;
      }
      await loadReports();
    } catch (e) {
      window.alert(errorMessage(e, en("reports.rediagnoseFailed")));
    }
  }

  async function openReportFolder() {
    try {
      await call("OpenReportFolder");
    } catch (e) {
      window.alert(errorMessage(e, en("reports.folderFailed")));
    }
  }

  page.views.reports = {
    mount() {
      $("openReportFolderButton").addEventListener("click", openReportFolder);
      $("reportList").addEventListener("click", (event) => {
        const button = event.target.closest("button[data-action]");
        if (!button) return;
        if (button.dataset.action === "open-report") openReport(button.dataset.path);
        if (button.dataset.action === "rediagnose-report") rediagnoseReport(button.dataset.path);
      });
    },
    show: loadReports,
    render() {},
  };
})();
