// What a page changes in its document while a test watches: every node added or removed, every
// attribute whose value differs afterwards and every text that differs. Writing a value a node
// already has is not a change; replacing a text with the same text is (the page lays it out and
// draws it again). Header-only: the scripts are all there is to it.
#pragma once

#include "support/ui/WebViewHarness.h"

#include <nlohmann/json.hpp>

#include <string>

namespace testing_support {

// Starts watching the subtree of the element `selector` names (the document when it names
// none); changes seen before are forgotten.
inline bool watchPageChanges(WebKitWebView* view, const std::string& selector) {
    const std::string script = R"((function (selector) {
  if (window.__pageChanges) window.__pageChanges.observer.disconnect();
  const root = document.querySelector(selector) || document;
  const state = { changes: [], targets: [] };
  const name = (node) => !node ? "?" : node.nodeType !== 1 ? "#text"
    : node.tagName.toLowerCase() + (node.className && typeof node.className === "string"
      ? "." + node.className.trim().split(/\s+/).join(".") : "");
  const note = (text, target) => { state.changes.push(text); state.targets.push(target); };
  state.take = (records) => records.forEach((r) => {
    if (r.type === "attributes") {
      if (r.target.getAttribute(r.attributeName) !== r.oldValue) {
        note("attribute " + r.attributeName + " of " + name(r.target), r.target);
      }
    } else if (r.type === "characterData") {
      if (r.target.data !== r.oldValue) note("text in " + name(r.target.parentNode), r.target);
    } else {
      r.addedNodes.forEach((n) => note("added " + name(n) + " to " + name(r.target), r.target));
      r.removedNodes.forEach((n) => note("removed " + name(n) + " from " + name(r.target),
        r.target));
    }
  });
  state.observer = new MutationObserver(state.take);
  state.observer.observe(root, { subtree: true, childList: true, attributes: true,
    attributeOldValue: true, characterData: true, characterDataOldValue: true });
  window.__pageChanges = state;
  return true;
}))" + std::string("(") + nlohmann::json(selector).dump() +
                               ")";
    return evaluate(view, script).value == "true";
}

// The changes seen since watching began (or since the last call), as texts such as
// "added li.event to ul.event-list" or "attribute class of span.link-pill".
inline nlohmann::json takePageChanges(WebKitWebView* view) {
    return readJson(view,
                    "(function () { const s = window.__pageChanges; if (!s) return null;"
                    " s.take(s.observer.takeRecords()); s.targets = [];"
                    " return s.changes.splice(0); })()");
}

// True when every change seen since the last take lies inside the element `expression` gives
// (the changes stay to be taken).
inline bool pageChangesInside(WebKitWebView* view, const std::string& expression) {
    return readJson(view,
                    "(function () { const s = window.__pageChanges; const inside = " + expression +
                        "; s.take(s.observer.takeRecords());"
                        " return !!inside && s.targets.every((n) => inside.contains(n)); "
                        "})()") == true;
}

}  // namespace testing_support
