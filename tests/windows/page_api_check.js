// The page API the Windows host adds to every document, run as a page would meet it: against a
// stand-in for the engine's message channel. Prints what it posted and how the calls settled.
//
//   node page_api_check.js SCRIPT.js
const fs = require('fs');
const vm = require('vm');

const script = fs.readFileSync(process.argv[2], 'utf8');

// The page's clock, which the test moves.
let clock = 1000;

// A document with the page API: the main frame's (its own parent and top), or one in a frame
// of a frame (`nested`), whose messages the engine delivers to no one, or one in a frame of the
// page (`framed`). Its navigate events come from `navigateTo`, as the engine raises them.
function documentWith(nested, framed = false) {
  const posted = [];
  const listeners = [];
  const navigateListeners = [];
  const window = {
    navigation: {
      addEventListener(type, listener) { if (type === 'navigate') navigateListeners.push(listener); },
    },
    chrome: {
      webview: {
        postMessage(text) { posted.push(text); },
        addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
      },
    },
  };
  window.window = window;
  window.top = framed ? {} : window;
  window.parent = nested ? { top: window } : window;
  const context = vm.createContext({ window, crypto: globalThis.crypto, Object, String, JSON, Promise, Map,
    ArrayBuffer, Uint32Array, Uint8Array, URL, performance: { now: () => clock }, console });
  vm.runInContext(script, context);
  // A later listener of the page may cancel the event (`prevent`): then nothing navigated.
  const navigateTo = (url, prevent = false) => navigateListeners.forEach((listener) => {
    const event = { destination: { url }, defaultPrevented: false };
    listener(event);
    if (prevent) event.defaultPrevented = true;
  });
  return { window, posted, navigateTo,
    answer: (text) => listeners.forEach((listener) => listener({ data: text })) };
}

// What the top document answers the host about its own navigations.
function ownNavigations() {
  const top = documentWith(false);
  const ask = (uri) => top.window.__CORVANTA_OWN_NAVIGATION__(uri);
  const answers = [];
  top.navigateTo('about:blank');
  top.navigateTo('http://corvanta-offline.localhost/?state=offline');
  answers.push(ask('about:blank'), ask('about:blank'));            // its own, once
  answers.push(ask('http://CORVANTA-offline.localhost/?state=offline'));  // the same address
  answers.push(ask('about:srcdoc'), ask('not an address'));      // never its own
  top.navigateTo('https://challenges.cloudflare.com/x', true);
  answers.push(ask('https://challenges.cloudflare.com/x'));      // cancelled by the page
  top.navigateTo('about:blank');
  clock += 10001;
  answers.push(ask('about:blank'));                              // too long ago
  const inFrame = documentWith(false, true).window.__CORVANTA_OWN_NAVIGATION__;
  return { answers, inFrame: typeof inFrame,
    fixed: !Object.getOwnPropertyDescriptor(top.window, '__CORVANTA_OWN_NAVIGATION__').writable };
}

const { window, posted, answer } = documentWith(false);

(async () => {
  const api = window.__CORVANTA__;
  const settled = [];
  const track = (promise) => promise.then((v) => settled.push(['resolve', v]), (e) => settled.push(['reject', e]));
  const first = track(api.invoke('app_info', { a: 1 }));
  const second = track(api.invoke('counter_next', { seriesKey: 'x' }));
  const bytes = track(api.invoke('print_raw', new Uint8Array([1, 2])));
  const broken = track(api.invoke('app_info\ud800', {}));
  const split = track(api.invoke('app_info\nshell_ready', {}));
  const ids = posted.map((text) => text.slice(0, text.indexOf('\n')));
  // An answer for an id this document never used, then the real ones out of order.
  answer('0:1\nA"stale"');
  answer(ids[1] + '\nA7');
  answer(ids[0] + '\nA{"b":2}');
  answer(ids[2] + '\nR{"code":"x","message":"y"}');
  await Promise.all([first, second, bytes, broken, split]);
  const again = window.__CORVANTA__ === api;
  // In a frame of a frame: refused at once, nothing posted.
  const inner = documentWith(true);
  const nested = [];
  await inner.window.__CORVANTA__.invoke('app_info', {}).then((v) => nested.push(['resolve', v]),
    (e) => nested.push(['reject', e]));
  console.log(JSON.stringify({ posted: posted.map((text) => text.slice(text.indexOf('\n') + 1)),
    distinctIds: new Set(ids).size === ids.length && ids.every((id) => !id.startsWith('0:')),
    settled, frozen: Object.isFrozen(api) && again, nested, nestedPosted: inner.posted.length,
    ownNavigations: ownNavigations() }));
})();
