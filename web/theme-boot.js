// Applies the stored appearance before the first paint, so the page never flashes the wrong colours.
(function () {
  var appearance = "system";
  try {
    appearance = localStorage.getItem("brimla.appearance.v1") || "system";
  } catch (e) {}
  var dark = appearance === "dark" ||
    (appearance === "system" && window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches);
  document.documentElement.dataset.theme = dark ? "dark" : "light";
})();
