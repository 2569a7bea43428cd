// A small till page that exercises the host's commands and shows their answers.
(function () {
  var host = window.__CORVANTA__;
  var log = document.getElementById('log');

  function show(command, ok, value) {
    var item = document.createElement('li');
    item.textContent = command + (ok ? ' → ' : ' ✗ ') + JSON.stringify(value);
    if (!ok) item.className = 'error';
    log.insertBefore(item, log.firstChild);
  }

  function call(command, args) {
    if (!host) return Promise.reject('not running inside the Corvanta host');
    return host.invoke(command, args).then(function (value) { show(command, true, value); return value; },
      function (error) { show(command, false, error); throw error; });
  }

  function applyTheme(theme) { document.body.classList.toggle('light', theme === 'light'); }

  function refreshInfo() {
    return call('app_info').then(function (info) {
      var list = document.getElementById('app-info');
      list.textContent = '';
      Object.keys(info).forEach(function (key) {
        var term = document.createElement('dt');
        term.textContent = key;
        var value = document.createElement('dd');
        value.textContent = JSON.stringify(info[key]);
        list.appendChild(term);
        list.appendChild(value);
      });
      applyTheme(info.theme);
    }, function () {});
  }

  document.getElementById('shell-status').textContent =
    document.documentElement.hasAttribute('data-native-shell')
      ? 'Running inside the Corvanta host.'
      : 'Not running inside the Corvanta host: commands are unavailable.';
  document.getElementById('refresh-info').addEventListener('click', refreshInfo);
  document.getElementById('ready').addEventListener('click', function () { call('shell_ready').catch(function () {}); });
  Array.prototype.forEach.call(document.querySelectorAll('[data-theme]'), function (button) {
    button.addEventListener('click', function () {
      var theme = button.getAttribute('data-theme');
      call('set_window_theme', { theme: theme }).then(function () { applyTheme(theme); refreshInfo(); }, function () {});
    });
  });
  function receipt() {
    var lines = '\x1b@Corvanta demo till\nTable 4 - ' + new Date().toLocaleTimeString() + '\n' +
      '2 x Margherita      23.00\n1 x Espresso         2.20\nTotal               25.20\n\n\n\x1dV\x00';
    var bytes = [];
    for (var i = 0; i < lines.length; i++) bytes.push(lines.charCodeAt(i) & 0xff);
    return bytes;
  }
  function printer() {
    return { host: document.getElementById('printer-host').value, port: Number(document.getElementById('printer-port').value) };
  }
  document.getElementById('print-plain').addEventListener('click', function () {
    var target = printer();
    call('print_raw', { host: target.host, port: target.port, bytes: receipt(), jobId: 'demo-' + Date.now() }).catch(function () {});
  });
  document.getElementById('print-confirmed').addEventListener('click', function () {
    var target = printer();
    call('print_raw_v2', { host: target.host, port: target.port, bytes: receipt(), jobId: 'demo-' + Date.now(),
                           deadlineMs: Date.now() + 15000, confirm: true }).catch(function () {});
  });
  document.getElementById('probe').addEventListener('click', function () {
    call('print_status_probe', printer()).catch(function () {});
  });
  function series() { return document.getElementById('series').value; }
  document.getElementById('next-number').addEventListener('click', function () {
    call('counter_next', { seriesKey: series() }).catch(function () {});
  });
  document.getElementById('peek-number').addEventListener('click', function () {
    call('counter_peek', { seriesKey: series() }).catch(function () {});
  });
  document.getElementById('raise-floor').addEventListener('click', function () {
    call('counter_raise_floor', { seriesKey: series(), floor: 1000 }).catch(function () {});
  });
  document.getElementById('export-csv').addEventListener('click', function () {
    var rows = ['item;quantity;total', 'Margherita;12;138.00', 'Espresso;40;88.00'];
    call('save_text_file', { fileName: 'sales.csv', mimeType: 'text/csv', contents: rows.join('\r\n') + '\r\n' })
      .catch(function () {});
  });
  refreshInfo();
  call('shell_ready').catch(function () {});
})();
