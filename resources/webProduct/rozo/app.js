// The web desktop's entry: picks the page for the route the host window opened.
import { el } from "/rozo/lib/dom.js";
import { t } from "/rozo/lib/i18n.js";
import { Orvalle } from "/rozo/lib/native.js";
import { CameraPage } from "/rozo/pages/camera.js";
import { DesktopPage } from "/rozo/pages/desktop.js";
import { FeedbackPage } from "/rozo/pages/feedback.js";
import { GuidePage } from "/rozo/pages/guide.js";
import { LoginPage } from "/rozo/pages/login.js";
import { PhotosPage } from "/rozo/pages/photos.js";
import { WebLoginPage } from "/rozo/pages/web-login.js";

// The page of each route the program's windows open.
const PAGES = {
  "/": LoginPage,
  "/desktop": DesktopPage,
  "/image-preview/index": PhotosPage,
  "/realtime-monitor": CameraPage,
  "/login-feedback": FeedbackPage,
  "/web-login": WebLoginPage,
  "/login-guide": GuidePage,
};

// A route no window opens shows the shell with its title and says so.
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
  app.appendChild(el("main", "empty-state page-empty", t("noSuchPage")));
  root.appendChild(app);
}

function show() {
  const root = document.getElementById("app");
  const current = Orvalle.route();
  document.body.dataset.route = current;
  const page = PAGES[current];
  if (page) page.show(root);
  else showTitled(root, current);
}

window.addEventListener("hashchange", show);
if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", show);
else show();
