// The web desktop's entry: shows which page route the host window opened.
(function () {
  "use strict";
  function showRoute() {
    var route = window.location.hash.replace(/^#/, "") || "/";
    document.getElementById("route").textContent = route;
  }
  window.addEventListener("hashchange", showRoute);
  showRoute();
})();
