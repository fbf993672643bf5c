// The website-test page (English): one quick diagnostic aimed at the
// address typed in, then its timings and two plain verdicts.
(function () {
  "use strict";

  const page = window.kestrovanPage;
  const { $, fmt1, num, list, obj, escapeHtml, classToken } = page.lib;
  const en = page.words.en;

  function renderResult(report) {
    const custom = list(report.http_tls_measurements).find((m) => obj(m).target_id === "custom-website");
    const m = obj(custom || report.http_tls_measurement);
    // A request that failed (or never ran) timed nothing: no figures and
    // no verdict on them.
    const measured = Boolean(m.url) && !m.error;
    const rows = [
      ["website.dns", m.dns_ms],
      ["website.tcp", m.tcp_connect_ms],
      ["website.tls", m.tls_handshake_ms],
      ["website.ttfb", m.ttfb_ms],
      ["website.total", m.total_ms],
    ];
    const judge = (value, limit) => (!measured ? "NOT_MEASURED" : num(value) < limit ? "GOOD" : "POOR");
    const establishment = judge(m.tcp_connect_ms, 200);
    const response = judge(m.ttfb_ms, 500);
    $("websiteResult").innerHTML =
      '<div class="panel">' +
      '<table class="data-table timing-table"><tbody>' +
      rows
        .map(
          ([key, value]) =>
            '<tr><th scope="row">' + escapeHtml(en(key)) + "</th><td>" +
            escapeHtml(measured ? en("website.ms", { value: fmt1(value) }) : en("website.none")) + "</td></tr>"
        )
        .join("") +
      "</tbody></table>" +
      '<h3 class="verdict ' + classToken(establishment) + '">' +
      escapeHtml(en("website.establishment", { verdict: en("website." + establishment) })) + "</h3>" +
      '<h3 class="verdict ' + classToken(response) + '">' +
      escapeHtml(en("website.response", { verdict: en("website." + response) })) + "</h3>" +
      "</div>";
  }

  async function startWebsiteTest() {
    $("websiteError").textContent = "";
    const home = page.views.home;
    if (home.isTestRunning()) return;
    const response = await home.startTest("quick", $("websiteUrl").value);
    if (response) renderResult(obj(response.report));
  }

  page.views.website = {
    mount() {
      $("websiteButton").addEventListener("click", startWebsiteTest);
    },
    show() {},
    render() {},
    showError(message) {
      $("websiteError").textContent = message;
    },
    setEnabled(enabled) {
      $("websiteButton").disabled = !enabled;
    },
  };
})();
