// The web desktop's entry: picks the page for the route the host window opened.
import { el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { LoginPage } from "/rozo/pages/login.js";
import { DesktopPage } from "/rozo/pages/desktop.js";

// Routes whose pages come later show the shell with their title.
function showTitled(root, route) {
  root.textContent = "";
  const app = el("div", "app");
  const header = el("header", "app-header");
  const brand = el("div", "brand");
  brand.appendChild(el("span", "brand-mark"));
  const key = "title." + route;
  const title = t(key);
  brand.appendChild(el("span", "brand-name", title === key ? t("appName") : title));
  header.appendChild(brand);
  app.appendChild(header);
  app.appendChild(el("main", "empty-state page-empty", t("comingLater")));
  root.appendChild(app);
}

function show() {
  const root = document.getElementById("app");
  const current = Orvalle.route();
  document.body.dataset.route = current;
  if (current === "/") {
    LoginPage.show(root);
  } else if (current === "/desktop") {
    DesktopPage.show(root);
  } else {
    showTitled(root, current);
  }
}

window.addEventListener("hashchange", show);
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", show);
else show();
