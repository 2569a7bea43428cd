// The page's own checks, for the end-to-end test only (it loads this module through the
// server's demo-config.json): on the test's word it clicks every action as a person would,
// after scrolling its button into view, and reports what a person would see right after the
// click: where the answer's box is against the window and how big it is, whether anything hides
// it (its own or an ancestor's style, or another element on top of it), whether the page
// scrolls sideways, and the contrast of the answer's text against what is behind it.

function rgba(text) {
  const parts = text.match(/[\d.]+/g).map(Number);
  return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
}

// The colour behind an element: its own and its ancestors' backgrounds laid over each other.
function background(element) {
  const layers = [];
  for (let node = element; node; node = node.parentElement) {
    const colour = rgba(getComputedStyle(node).backgroundColor);
    if (colour.a > 0) layers.push(colour);
    if (colour.a >= 1) break;
  }
  let under = { r: 255, g: 255, b: 255 };
  for (const layer of layers.reverse()) {
    under = { r: layer.r * layer.a + under.r * (1 - layer.a), g: layer.g * layer.a + under.g * (1 - layer.a),
              b: layer.b * layer.a + under.b * (1 - layer.a) };
  }
  return under;
}

function luminance({ r, g, b }) {
  const channel = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
}

export function contrast(element) {
  const fore = rgba(getComputedStyle(element).color);
  const back = background(element);
  const text = { r: fore.r * fore.a + back.r * (1 - fore.a), g: fore.g * fore.a + back.g * (1 - fore.a),
                 b: fore.b * fore.a + back.b * (1 - fore.a) };
  const [light, dark] = [luminance(text), luminance(back)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

function box(element) {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

// Why a person would not see the element although its box is in the window: a style of its own
// or of an ancestor that hides it, or another element covering its centre. Null when nothing does.
function hidden(element) {
  for (let node = element; node; node = node.parentElement) {
    const style = getComputedStyle(node);
    const what = node === element ? 'the answer' : `its ancestor ${node.id ? `#${node.id}` : node.tagName.toLowerCase()}`;
    if (style.display === 'none') return `${what} has display: none`;
    if (style.visibility !== 'visible') return `${what} has visibility: ${style.visibility}`;
    if (Number(style.opacity) === 0) return `${what} has opacity: 0`;
  }
  const r = element.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return `the answer's box is ${r.width} x ${r.height}`;
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!top) return 'no element at the centre of the answer (outside the window)';
  if (!element.contains(top)) {
    const name = top.id ? `#${top.id}` : top.tagName.toLowerCase();
    return `${name} covers the centre of the answer`;
  }
  return null;
}

const frames = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));

async function check(actions, order) {
  const results = [];
  for (const id of order) {
    const action = actions.find((a) => a.button === id);
    const button = document.getElementById(id);
    button.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    await frames();
    button.click();
    const outcome = await action.pending;
    await frames();
    const answer = document.getElementById(action.answer);
    results.push({ button: id, answer: action.answer, ok: outcome.ok, text: outcome.text,
                   error: answer.classList.contains('error'), buttonBox: box(button), answerBox: box(answer),
                   hidden: hidden(answer), contrast: contrast(answer) });
  }
  const other = [...document.querySelectorAll('h1, h2, .hint, #shell-status, label, button')]
    .map((element) => ({ what: element.id || element.textContent.trim().slice(0, 30), contrast: contrast(element) }));
  return {
    results, other,
    viewport: { width: innerWidth, height: innerHeight },
    // The width the page's content may take: the window less a vertical scroll bar, if any.
    clientWidth: document.documentElement.clientWidth,
    scrollWidth: document.scrollingElement.scrollWidth,
    theme: document.documentElement.classList.contains('light') ? 'light' : 'dark',
  };
}

export function runChecks(actions, report) {
  let busy = false;
  setInterval(async () => {
    if (busy) return;
    busy = true;
    try {
      const command = await (await fetch('/__command')).json();
      if (command.reload) {
        // The test has given the server another configuration: the page starts over with it.
        location.reload();
        return;
      }
      if (command.check) {
        // The test has just resized the window: wait until the page has its new size.
        const { width, height } = command.check;
        for (let waited = 0; width && (innerWidth !== width || innerHeight !== height) && waited < 10000; waited += 50)
          await new Promise((done) => setTimeout(done, 50));
        // The theme first, through its own switch, then every other action.
        const order = [`theme-${command.check.theme}`,
                       ...actions.map((a) => a.button).filter((id) => !id.startsWith('theme-'))];
        await report('check', { label: command.check.label, ...(await check(actions, order)) });
      }
    } catch (error) {
      await report('check', { label: 'failed', failure: String(error && error.stack || error) });
    } finally {
      busy = false;
    }
  }, 200);
}
