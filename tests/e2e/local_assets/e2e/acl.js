// Served by the host itself. Its content security policy forbids reaching the test server
// with fetch, so it reports by navigating there.
(function () {
  var back = new URLSearchParams(location.search).get('back');
  function call(command) {
    var api = window.__CORVANTA__;
    if (!api) return Promise.resolve({ ok: false, error: 'no bridge' });
    return api.invoke(command).then(function (value) { return { ok: true, value: value }; },
                                    function (error) { return { ok: false, error: error }; });
  }
  Promise.all([call('app_info'), call('shell.window.title'), call('shell.app.version')]).then(function (results) {
    var data = { name: 'local', scheme: location.protocol, origin: location.origin, results: results };
    location.href = back + '/__report?data=' + encodeURIComponent(JSON.stringify(data));
  });
})();
