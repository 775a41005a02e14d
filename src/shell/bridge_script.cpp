/*
 * Supplies two pieces of JavaScript that link the page with the native side. bridge_script
 * installs a frozen window.__BRIDGE__, whose calls go out through the WebKit message handler as a
 * kind, a name and argument text, and come back as promises of parsed JSON. It also turns presses
 * on the custom title bar into window operations. page_event_script covers the other direction and
 * dispatches a native event to the page.
 */
#include "shell/shell.hpp"

// Runs in the top frame at document start, before any script of the page. JSON text
// travels both ways so that key order survives the crossing.
std::string_view bridge_script() {
    // The first test makes a second run do nothing and skips pages without the message handler.
    // Missing arguments are sent as "{}", and a value that JSON.stringify turns into undefined,
    // such as a function, as "null". For a press, the path is walked from the innermost element
    // outwards: a button inside a "deep" region is met first and keeps its click, while an empty
    // or "true" region counts only when pressed itself. The listener captures, so it acts before
    // the handlers of the elements below.
    return R"js((() => {
  'use strict';
  if (window.__BRIDGE__ || !window.webkit || !window.webkit.messageHandlers.rirazoduz) return;
  const channel = window.webkit.messageHandlers.rirazoduz;
  const post = (kind, name, args) => channel.postMessage({ kind, name, args }).then(
    (text) => JSON.parse(text),
    (err) => { throw (err instanceof Error ? err.message : String(err)); });

  const invokeCommand = (name, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (err) {
      return Promise.reject(String(err && err.message || err));
    }
    return post('command', String(name), text === undefined ? 'null' : text);
  };
  const windowOp = (name) => () => post('window', name, '');
  const handle = Object.freeze({
    minimize: windowOp('minimize'),
    maximize: windowOp('maximize'),
    unmaximize: windowOp('unmaximize'),
    close: windowOp('close'),
    isMaximized: windowOp('isMaximized'),
  });
  Object.defineProperty(window, '__BRIDGE__', {
    value: Object.freeze({ invokeCommand, currentWindow: () => handle }),
    writable: false, configurable: false, enumerable: false,
  });

  // The custom title bar: a primary press on a drag region moves the window, a double
  // press toggles maximization; controls inside it keep their clicks.
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const clickableRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option']);
  const isClickable = (el) => {
    if (clickableTags.has(el.tagName.toUpperCase())) return true;
    const editable = el.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabindex = el.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    const role = el.getAttribute('role');
    return role !== null && clickableRoles.has(role);
  };
  const isDragPress = (event) => {
    const path = event.composedPath();
    for (let i = 0; i < path.length; i++) {
      const el = path[i];
      if (!(el instanceof Element)) break;
      const region = el.getAttribute('data-drag-region');
      if (region === null) {
        if (isClickable(el)) return false;
        continue;
      }
      if (region === 'false') return false;
      if (region === 'deep') return true;
      if (region === '' || region === 'true') return i === 0;
    }
    return false;
  };
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!isDragPress(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    post('window', event.detail === 2 ? 'toggleMaximize' : 'startDrag', '').catch(() => {});
  }, true);
})();
)js";
}

// The text is a fragment, not a complete script: it has to run where name and payload are in
// scope, both as JSON text. Even a plain event name needs its JSON quotes, or JSON.parse throws
// and nothing is dispatched.
std::string_view page_event_script() {
    return R"js(const detail = Object.freeze({ name: JSON.parse(name), payload: JSON.parse(payload) });
window.dispatchEvent(new CustomEvent('rirazoduz-event', { detail }));
)js";
}
