// The small library every page script shares: the bridge to the
// application, escaping, number and date formats, and tolerant readers of
// records. It defines window.kestrovanPage, the one namespace the page's
// scripts meet in: lib (this file), words (words.js), views (one per page)
// and router (app.js). Loaded first; it touches no element.
(function () {
  "use strict";

  const HTML_ENTITIES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

  function escapeHtml(value) {
    return String(value == null ? "" : value).replace(/[&<>"']/g, (c) => HTML_ENTITIES[c]);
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

  // One form for every date on the page, in the computer's own time:
  // "2026-12-18 14:05". A text that is no date is shown as it is.
  function localDateTime(value) {
    const d = new Date(value);
    if (!value || Number.isNaN(d.getTime())) return String(value || "");
    const two = (n) => String(n).padStart(2, "0");
    return (
      d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate()) + " " +
      two(d.getHours()) + ":" + two(d.getMinutes())
    );
  }

  // For a class name made from a code.
  function classToken(value) {
    return String(value || "").toLowerCase().replace(/[^a-z0-9_-]/g, "");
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

  window.kestrovanPage = {
    lib: {
      $,
      call,
      on,
      escapeHtml,
      num,
      fmt1,
      list,
      obj,
      has,
      errorMessage,
      localDateTime,
      classToken,
      isNewerVersion,
    },
    views: {},
  };
})();
