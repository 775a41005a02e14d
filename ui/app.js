'use strict';
// Shows what the back end answers about itself.
(async () => {
  const bridge = window.__BRIDGE__;
  const show = (id, text) => { document.getElementById(id).textContent = text; };
  try {
    show('app-version', await bridge.invokeCommand('app_version', {}));
    show('app-role', await bridge.invokeCommand('role_get', {}));
  } catch (err) {
    show('app-role', String(err));
  }
})();
