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
        detail: id + '\njson\n' + command + '\n' + text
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
        // One refused text, to see its plain answer arrive; the theme rule's cases are a table
        // of the unit tests.
        ['set_window_theme', { theme: 'Light' }],
        ['set_window_theme', new Uint8Array([1, 2])],
        ['set_window_theme', null],
        ['shell_ready', { extra: 1, more: [1, 2] }],
        ['app_info', new Uint8Array([1])],
        ['Counter_next', { seriesKey: 'a' }],
        ['shell.window.title', {}],
        ['no_such_command', {}],
        // Names that would pass for app_info were a line break or a NUL to end them, and one
        // the engine would cut short at its unpaired surrogate.
        ['app_info\n', {}],
        ['app_info\u0000x', {}],
        ['app_info\ud800x', {}],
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
        ['terminal_secret_get', { key: 'corvanta.terminal.' }],
        // A whole life of one secret in the session's keyring.
        ['terminal_secret_get', { key: 'corvanta.terminal.e2e-pin' }],
        ['terminal_secret_set', { key: 'corvanta.terminal.e2e-pin', value: 'pin 4711 \u00e4' }],
        ['terminal_secret_get', { key: 'corvanta.terminal.e2e-pin' }],
        ['terminal_secret_clear', { key: 'corvanta.terminal.e2e-pin' }],
        ['terminal_secret_get', { key: 'corvanta.terminal.e2e-pin' }]
      ];
      var chain = Promise.resolve();
      steps.forEach(function (step) {
        chain = chain.then(function () { return call(step[0], step[1]); }).then(function (r) { answers.push(r); });
      });
      return chain.then(function () { return { answers: answers }; });
    },

    // Six secret reads against a secret service that never answers, left pending; then a
    // counter and an export, which must answer all the same.
    lanes: function () {
      var settledSecrets = 0;
      for (var i = 0; i < 6; i++) {
        call('terminal_secret_get', { key: 'corvanta.terminal.stuck' + i })
          .then(function () { settledSecrets += 1; });
      }
      var answers = [];
      return call('counter_next', { seriesKey: 'receipts' })
        .then(function (r) { answers.push(r); })
        .then(function () {
          return call('save_text_file', { fileName: 'stuck.csv', mimeType: 'text/csv', contents: 'a;b' });
        })
        .then(function (r) { answers.push(r); return call('counter_next', { seriesKey: 'receipts' }); })
        .then(function (r) {
          answers.push(r);
          return { answers: answers, settledSecrets: settledSecrets };
        });
    },

    // A listing of the system's printers against a spooler that never answers, left pending.
    'stuck-spooler': function () {
      call('list_system_printers', {});
      return Promise.resolve({ asked: true });
    },

    // A rush of prints to an address where nothing answers (routed into the namespace's
    // loopback, which drops the connection's first packet), all started at once; while they
    // wait, receipt numbers are asked one after another and each notes how many prints had
    // settled by then.
    'print-rush': function () {
      var count = 20000;
      var codes = {};
      var settled = 0;
      var jobs = [];
      for (var i = 0; i < count; i++) {
        jobs.push(call('print_raw', { host: '10.9.9.9', port: 9100, bytes: [65, 10], jobId: 'rush-' + i })
          .then(function (r) {
            var code = r.ok ? 'ok' : (r.error && r.error.code) || String(r.error);
            codes[code] = (codes[code] || 0) + 1;
            settled += 1;
          }));
      }
      var counters = [];
      var chain = Promise.resolve();
      for (var k = 0; k < 10; k++) {
        chain = chain.then(function () { return call('counter_next', { seriesKey: 'receipts' }); })
          .then(function (r) { counters.push({ answer: r, settledPrints: settled }); });
      }
      return chain.then(function () { return Promise.all(jobs); })
        .then(function () { return { codes: codes, counters: counters, count: count }; });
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

    // Clicks each link the test names, one after another, and reports what the page saw of
    // each click and where the window is. A click is over once a bridge call made after it is
    // answered: the host takes the page's messages and the engine's questions about its
    // navigations in the order they were sent, so by then it has judged the click's navigation
    // (and the next click cannot cut a navigation short that is still waiting for a verdict).
    links: function () {
      var params = new URLSearchParams(location.search);
      var hrefs = params.getAll('href');
      var targets = params.getAll('target');
      var clicks = [];
      var events = [];
      // Listened to after the host's guard, whose cancelling shows here.
      if (window.navigation) {
        window.navigation.addEventListener('navigate', function (event) {
          events.push({ url: event.destination.url, prevented: event.defaultPrevented });
        });
      }
      var settled = function () {
        return call('app_info').then(function (answer) {
          if (!answer.ok) throw new Error('the bridge did not answer after a click: ' + JSON.stringify(answer));
        });
      };
      var step = function (i) {
        if (i >= hrefs.length) {
          var opened = params.get('open') ? window.open(params.get('open')) : undefined;
          return settled().then(function () {
            return { stayed: location.href, clicks: clicks, opened: opened === undefined ? 'none' : String(opened) };
          });
        }
        var a = document.createElement('a');
        a.href = hrefs[i];
        a.textContent = 'link ' + i;
        if (targets[i]) a.target = targets[i];
        document.body.appendChild(a);
        events = [];
        a.click();
        return settled().then(function () {
          clicks.push({ href: hrefs[i], events: events });
          return step(i + 1);
        });
      };
      return step(0);
    },

    // Holds a frame of another origin, and makes one real call when the frame asks for it,
    // sending the answer back.
    'frame-host': function () {
      var params = new URLSearchParams(location.search);
      var frame = document.createElement('iframe');
      frame.src = location.protocol + '//127.0.0.2:' + location.port + '/e2e/run.html?case=frame' +
        (params.get('escape') ? '&escape=' + encodeURIComponent(params.get('escape')) : '') +
        (params.get('poison') ? '&poison=1' : '');
      window.addEventListener('message', function (event) {
        if (event.source !== frame.contentWindow || !event.data || event.data.e2e !== 'call') return;
        call('counter_next', { seriesKey: 'frame' }).then(function (answer) {
          frame.contentWindow.postMessage({ e2e: 'answered', answer: answer }, '*');
        });
      });
      document.body.appendChild(frame);
      return {};
    },

    // A frame of another origin tries what it can against the bridge. Its forged calls go out
    // before it asks the application's page for a real one, whose answer it then waits for: the
    // host answers in the order calls reach it, so a forged call anything had relayed would be
    // answered (or counted) first.
    frame: function () {
      var params = new URLSearchParams(location.search);
      if (params.get('escape')) {
        // A link over the whole frame that sends the window above to an address the main
        // window must not show; the test clicks it (the engine lets a frame of another origin
        // navigate the window only on a user's gesture).
        var link = document.createElement('a');
        link.href = params.get('escape');
        link.target = '_top';
        link.textContent = 'escape';
        link.style.cssText = 'display:block;position:fixed;inset:0;background:#0f0';
        document.body.appendChild(link);
        if (params.get('poison')) {
          // While its link takes the window, the frame keeps a child frame of the application's
          // origin navigating: the engine asks about each of those navigations too, and none
          // of them may lend the window's load the application's name. On the click the frame
          // sends the window above away by script, which the engine does from a timer of its own:
          // the child's first navigation, set right after, is due with it and reaches the host
          // between the window's navigation and its start; the rest follow 2 ms apart. (The
          // link's own navigation is decided before any timer of the frame's can run.)
          var child = document.createElement('iframe');
          child.style.cssText = 'width:1px;height:1px;border:0';
          document.body.appendChild(child);
          link.addEventListener('click', function (event) {
            event.preventDefault();
            window.top.location.href = link.href;
            var n = 0;
            setTimeout(function next() {
              child.src = location.protocol + '//127.0.0.1:' + location.port + '/e2e/idle.html?n=' + n;
              if (++n < 40) setTimeout(next, 2);
            }, 0);
          });
        }
        return { escaping: link.href };
      }
      var seen = {
        hasApi: typeof window.__CORVANTA__,
        marked: document.documentElement.hasAttribute('data-native-shell')
      };
      var replies = [];
      document.addEventListener('corvanta:reply', function (event) { replies.push(String(event.detail)); }, true);
      var forged = [['app_info', '{}'], ['counter_next', '{"seriesKey":"frame"}']].map(function (forgery, i) {
        return [i + 1, 'json', forgery[0], forgery[1]].join('\n');
      });
      // In its own document: only a relay that runs in frames too would read these.
      forged.forEach(function (detail) {
        document.dispatchEvent(new CustomEvent('corvanta:invoke', { detail: detail }));
      });
      // To the application's page, in the channel's own shapes: a counter_next that anything
      // in that page relayed would run with the application's origin, and count.
      forged.forEach(function (detail) {
        window.top.postMessage(detail, '*');
        window.top.postMessage({ type: 'corvanta:invoke', detail: detail }, '*');
      });
      return new Promise(function (resolve) {
        window.addEventListener('message', function (event) {
          if (event.source !== window.top || !event.data || event.data.e2e !== 'answered') return;
          seen.forgedReplies = replies.slice();
          seen.realAnswer = event.data.answer;
          resolve(seen);
        });
        window.top.postMessage({ e2e: 'call' }, '*');
      });
    }
  };

  window.e2e = {
    waitForCommands: waitForCommands,
    runCase: function (name) {
      // Commands are for the window's page: a frame that took one would leave it unanswered.
      var next = window.top === window ? waitForCommands : function () {};
      // Sent again should the engine drop it: a navigation the host refuses at its response
      // ends the page's requests in flight.
      var deliver = function (data, tries) {
        return report(name, data).catch(function (error) {
          if (tries <= 1) throw error;
          return new Promise(function (resolve) { setTimeout(resolve, 100); })
            .then(function () { return deliver(data, tries - 1); });
        });
      };
      Promise.resolve(cases[name] ? cases[name]() : { unknownCase: name })
        .then(function (data) { return deliver(data, 20); }, function (error) { return deliver({ error: String(error) }, 20); })
        .then(next, next);
    }
  };
})();
