// Runs a named check in the page, reports what it saw to the test server, then waits for the
// test's next navigation command.
(function () {
  function report(name, data) {
    return fetch('/__report', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(Object.assign({
        name: name, origin: location.origin, markedAtStart: window.markedAtStart === true,
        marked: document.documentElement.hasAttribute('data-native-shell')
      }, data || {}))
    });
  }

  function call(command, args) {
    var api = window.__CORVANTA__;
    if (!api || typeof api.invoke !== 'function') return Promise.resolve({ ok: false, error: 'no bridge' });
    return api.invoke(command, args).then(
      function (value) { return { ok: true, value: value, keys: value && typeof value === 'object' ? Object.keys(value) : null }; },
      function (error) { return { ok: false, error: error }; });
  }

  // Sends a call through the page API's channel with argument text the page API would never
  // produce (malformed or extreme JSON), and waits for the host's answer.
  var rawId = 1000000000;
  function rawCall(command, text) {
    var id = ++rawId;
    return new Promise(function (resolve) {
      function onReply(event) {
        var detail = event.detail;
        var cut = detail.indexOf('\n');
        if (Number(detail.slice(0, cut)) !== id) return;
        document.removeEventListener('corvanta:reply', onReply, true);
        var value = JSON.parse(detail.slice(cut + 2));
        resolve(detail.charAt(cut + 1) === 'A' ? { ok: true, value: value } : { ok: false, error: value });
      }
      document.addEventListener('corvanta:reply', onReply, true);
      document.dispatchEvent(new CustomEvent('corvanta:invoke', {
        detail: JSON.stringify([id, command, 'json']) + '\n' + text
      }));
    });
  }

  // Commands from the test: the page itself navigates, submits a form or fetches, as an
  // application page would.
  function waitForCommands() {
    setInterval(function () {
      fetch('/__command').then(function (r) { return r.json(); }).then(function (command) {
        if (command.navigate) location.href = command.navigate;
        if (command.post) {
          var form = document.createElement('form');
          form.method = 'POST';
          form.action = command.post;
          var field = document.createElement('input');
          field.name = 'order';
          field.value = '42';
          form.appendChild(field);
          document.body.appendChild(form);
          form.submit();
        }
        if (command.fetch) {
          fetch(command.fetch).then(function (r) { return r.text(); }).then(
            function (text) { report('fetched', { url: command.fetch, ok: true, text: text }); },
            function (error) { report('fetched', { url: command.fetch, ok: false, error: String(error) }); });
        }
        if (command.ping) report('pong', { page: location.href });
      }, function () {});
    }, 100);
  }

  var big = 10 * 1024 * 1024;
  var deep = 100000;

  var cases = {
    idle: function () { return {}; },
    empty: function () { return {}; },

    start: function () {
      return call('app_info').then(function (info) {
        return { markedAtStart: window.markedAtStart, marked: document.documentElement.hasAttribute('data-native-shell'), appInfo: info };
      });
    },

    decode: function () {
      var checks = [
        ['set_window_theme', { theme: 5 }],
        ['set_window_theme', {}],
        ['set_window_theme', { theme: null }],
        ['set_window_theme', { theme: 1.5 }],
        ['set_window_theme', { theme: ['light'] }],
        ['set_window_theme', { theme: 'Light' }],
        ['set_window_theme', { theme: 'DARK' }],
        ['set_window_theme', { theme: '' }],
        ['set_window_theme', new Uint8Array([1, 2])],
        ['set_window_theme', null],
        ['shell_ready', { extra: 1, more: [1, 2] }],
        ['app_info', new Uint8Array([1])],
        ['Counter_next', { seriesKey: 'a' }],
        ['shell.window.title', {}],
        ['no_such_command', {}],
        ['set_window_theme', { theme: new Array(big + 1).join('x') }],
        ['set_window_theme', { theme: 7, junk: new Array(big + 1).join('y') }]
      ];
      var raws = [
        ['set_window_theme', '{"theme": '],
        ['set_window_theme', '{"theme": "light"} trailing'],
        ['set_window_theme', '{"theme":' + new Array(deep + 1).join('[') + new Array(deep + 1).join(']') + '}'],
        ['set_window_theme', '[1, 2]'],
        ['set_window_theme', '"light"']
      ];
      var results = [];
      var chain = Promise.resolve();
      checks.forEach(function (check) {
        chain = chain.then(function () { return call(check[0], check[1]); })
          .then(function (result) { results.push(result); });
      });
      raws.forEach(function (raw) {
        chain = chain.then(function () { return rawCall(raw[0], raw[1]); })
          .then(function (result) { results.push(result); });
      });
      return chain.then(function () { return call('app_info'); })
        .then(function (after) { return { results: results, after: after }; });
    },

    services: function () {
      var answers = [];
      var steps = [
        ['counter_next', { seriesKey: 'orders' }], ['counter_next', { seriesKey: 'orders' }],
        ['counter_peek', { seriesKey: 'orders' }], ['counter_raise_floor', { seriesKey: 'orders', floor: 100 }],
        ['counter_next', { seriesKey: 'orders' }], ['counter_peek', { seriesKey: 'never' }],
        ['counter_next', { seriesKey: 5 }], ['counter_next', { seriesKey: '-bad' }],
        ['counter_raise_floor', { seriesKey: 'orders', floor: -1 }],
        ['save_text_file', { fileName: 'report.csv', mimeType: 'text/csv', contents: 'id;total\r\n1;9.50\r\n' }],
        ['save_text_file', { fileName: 'report.csv', mimeType: 'text/csv', contents: 'second' }],
        ['save_text_file', { fileName: '../report.csv', mimeType: 'text/csv', contents: 'x' }],
        ['save_text_file', { fileName: 'report.csv', mimeType: 'text/plain', contents: 'x' }],
        ['list_system_printers', {}],
        ['print_system', { printerName: ' POS', bytes: [27, 64], deadlineMs: Date.now() + 60000 }],
        ['terminal_secret_get', { key: 'corvanta.terminal.' }]
      ];
      var chain = Promise.resolve();
      steps.forEach(function (step) {
        chain = chain.then(function () { return call(step[0], step[1]); }).then(function (r) { answers.push(r); });
      });
      return chain.then(function () { return { answers: answers }; });
    },

    // A counters.json the test left with foreign bytes: two counter calls, then app_info.
    'counters-corrupt': function () {
      var answers = [];
      var steps = [['counter_next', { seriesKey: 'orders' }], ['counter_peek', { seriesKey: 'orders' }],
        ['app_info', {}]];
      var chain = Promise.resolve();
      steps.forEach(function (step) {
        chain = chain.then(function () { return call(step[0], step[1]); }).then(function (r) { answers.push(r); });
      });
      return chain.then(function () { return { answers: answers }; });
    },

    printing: function () {
      var ticket = [];
      var text = 'Corvanta test ticket\nTable 4\n';
      for (var i = 0; i < text.length; i++) ticket.push(text.charCodeAt(i));
      var big = new Array(65537).fill(65);
      var steps = [
        ['print_raw_v2', { host: '192.168.77.10', port: 9100, bytes: ticket, jobId: 'T-1', deadlineMs: Date.now() + 20000, confirm: true }],
        ['print_raw', { host: '192.168.77.10', port: 9100, bytes: ticket }],
        ['print_status_probe', { host: '192.168.77.10', port: 9100 }],
        ['print_raw', { host: '192.168.77.10', port: 9100, bytes: big, jobId: 'big' }],
        ['print_raw_v2', { host: '192.168.77.10', port: 9100, bytes: ticket, jobId: 'late', deadlineMs: Date.now() - 1 }],
        ['print_raw', { host: '127.0.0.1', port: 9100, bytes: ticket }],
        ['print_raw', { host: '192.168.77.10', port: 70000, bytes: ticket }]
      ];
      var answers = [];
      var chain = Promise.resolve();
      steps.forEach(function (step) {
        chain = chain.then(function () { return call(step[0], step[1]); }).then(function (r) { answers.push(r); });
      });
      return chain.then(function () { return { answers: answers }; });
    },

    theme: function () {
      var answers = {};
      return call('set_window_theme', { theme: 'light' })
        .then(function (r) { answers.set = r; return call('app_info'); })
        .then(function (r) { answers.info = r; return answers; });
    },

    'shell-command': function () {
      return call('shell.window.title').then(function (title) { return { title: title }; });
    },

    other: function () {
      return Promise.all([call('app_info'), call('set_window_theme', { theme: 'light' }), call('shell_ready')])
        .then(function (r) { return { hasApi: typeof window.__CORVANTA__, results: r }; });
    },

    callback: function () {
      return { path: location.pathname, search: location.search };
    },

    // Clicks each link the test names, one after another, and reports where the window is.
    links: function () {
      var params = new URLSearchParams(location.search);
      var hrefs = params.getAll('href');
      var targets = params.getAll('target');
      var step = function (i) {
        if (i >= hrefs.length) {
          if (params.get('open')) window.open(params.get('open'));
          return new Promise(function (resolve) { setTimeout(resolve, 1500); })
            .then(function () { return { stayed: location.href }; });
        }
        var a = document.createElement('a');
        a.href = hrefs[i];
        a.textContent = 'link ' + i;
        if (targets[i]) a.target = targets[i];
        document.body.appendChild(a);
        a.click();
        return new Promise(function (resolve) { setTimeout(resolve, 400); }).then(function () { return step(i + 1); });
      };
      return step(0);
    },

    'frame-host': function () {
      var frame = document.createElement('iframe');
      frame.src = location.protocol + '//127.0.0.2:' + location.port + '/e2e/run.html?case=frame';
      document.body.appendChild(frame);
      return {};
    },

    frame: function () {
      var seen = {
        hasApi: typeof window.__CORVANTA__,
        handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanta),
        marked: document.documentElement.hasAttribute('data-native-shell')
      };
      // Nothing in this frame relays a call: a forged request gets no answer at all.
      var answered = new Promise(function (resolve) {
        document.addEventListener('corvanta:reply', function () { resolve(true); }, true);
        document.dispatchEvent(new CustomEvent('corvanta:invoke', {
          detail: JSON.stringify([1, 'app_info', 'json']) + '\n{}'
        }));
        setTimeout(function () { resolve(false); }, 1500);
      });
      try { window.top.document.dispatchEvent(new Event('x')); seen.reachedTop = true; } catch (e) { seen.reachedTop = false; }
      return answered.then(function (a) { seen.forgedAnswered = a; return seen; });
    }
  };

  window.e2e = {
    waitForCommands: waitForCommands,
    runCase: function (name) {
      Promise.resolve(cases[name] ? cases[name]() : { unknownCase: name })
        .then(function (data) { return report(name, data); }, function (error) { return report(name, { error: String(error) }); })
        .then(waitForCommands, waitForCommands);
    }
  };
})();
