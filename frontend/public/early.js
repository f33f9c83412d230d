// Runs while the application script is still loading: a page opened on the till (a reload,
// with somebody signed in) asks the headless bridge for the session and the catalogue at
// once, so the grid does not wait for the script to start before its largest answer leaves.
// The application picks the answers up from window.zentrelEarly. The desktop window talks
// to the program through its own channel and skips this.
(function () {
  'use strict';
  var w = window;
  if (w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.zentrel) return;
  if (!/^(#\/?(pos)?)?$/.test(location.hash)) return;
  var ask = function (op) {
    return fetch('/rpc/' + op, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: '[]',
      credentials: 'same-origin',
    }).then(function (res) {
      return res.ok ? res.json() : null;
    });
  };
  var session = ask('GetSession').catch(function () {
    return null;
  });
  w.zentrelEarly = {
    session: session,
    catalogue: session.then(function (s) {
      return s && s.signed_in ? ask('GetTillCatalogue') : null;
    }).catch(function () {
      return null;
    }),
  };
})();
