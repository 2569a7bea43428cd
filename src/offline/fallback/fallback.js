// The fallback page's recovery script. It shows the view the host asked for and, in the offline
// view only, keeps testing whether the web application's server answers again, then sends the
// window back to the application exactly once. It reaches the page, the network and the clock
// only through the environment object the page passes in, so it can be tested without a page.
var CorvantaFallback = (function () {
  'use strict';

  var HEALTH_TIMEOUT_MS = 4000;
  var HEALTH_ATTEMPTS = 2;
  var HEALTH_GAP_MS = 1000;
  var RECOVERY_DELAYS_MS = [5000, 15000, 30000];
  var RECOVERY_STEADY_MS = 60000;

  function initialState(search) {
    var params = new URLSearchParams(search || '');
    return params.get('state') === 'slow' ? 'slow' : 'offline';
  }

  function decide(input) {
    if (input.online === false) return 'offline';
    return input.healthy ? 'slow' : 'offline';
  }

  function recoveryDelay(attempt) {
    var delay = RECOVERY_DELAYS_MS[attempt];
    return delay !== undefined && delay !== null ? delay : RECOVERY_STEADY_MS;
  }

  function healthUrl(startUrl) {
    return new URL('/api/health', startUrl).href;
  }

  // One request; any answer at all (opaque or an error status) proves the server is reachable.
  function pingOnce(env, url) {
    return new Promise(function (resolve) {
      var controller = typeof AbortController === 'function' ? new AbortController() : null;
      var finished = false;
      var timer = null;
      function finish(result) {
        if (finished) return;
        finished = true;
        if (timer !== null) env.clearTimeout(timer);
        if (!result && controller) controller.abort();
        resolve(result);
      }
      timer = env.setTimeout(function () { finish(false); }, HEALTH_TIMEOUT_MS);
      try {
        env.fetch(url, {
          mode: 'no-cors', cache: 'no-store', credentials: 'omit',
          signal: controller ? controller.signal : undefined
        }).then(function () { finish(true); }, function () { finish(false); });
      } catch (error) {
        finish(false);
      }
    });
  }

  function wait(env, ms) {
    return new Promise(function (resolve) { env.setTimeout(resolve, ms); });
  }

  function checkHealth(env, url) {
    var attempt = 0;
    function next() {
      if (attempt >= HEALTH_ATTEMPTS) return Promise.resolve(false);
      var pause = attempt > 0 ? wait(env, HEALTH_GAP_MS) : Promise.resolve();
      attempt += 1;
      return pause.then(function () { return pingOnce(env, url); })
        .then(function (ok) { return ok ? true : next(); });
    }
    return next();
  }

  function reachable(env, url) {
    var online = env.isOnline();
    if (online === false) return Promise.resolve(false);
    return checkHealth(env, url).then(function (healthy) {
      return decide({ online: online, healthy: healthy }) === 'slow';
    });
  }

  function startFallback(env) {
    var url = healthUrl(env.startUrl);
    var state = env.initial;
    var nextCheck = 0;
    var timer = null;
    var checking = false;
    var reloaded = false;

    function leaveOnce() {
      if (reloaded) return;
      reloaded = true;
      if (timer !== null) {
        env.clearTimeout(timer);
        timer = null;
      }
      env.reload();
    }

    function schedule() {
      timer = env.setTimeout(function () {
        timer = null;
        recover();
      }, recoveryDelay(nextCheck));
      nextCheck += 1;
    }

    function recover() {
      if (checking || reloaded || state !== 'offline') return Promise.resolve();
      checking = true;
      if (timer !== null) {
        env.clearTimeout(timer);
        timer = null;
      }
      env.render('offline', { checking: true });
      return reachable(env, url).then(function (ok) {
        checking = false;
        if (ok) {
          leaveOnce();
          return;
        }
        env.render('offline', { checking: false });
        schedule();
      });
    }

    env.onOnline(function () { recover(); });
    env.render(state);
    if (state === 'offline') schedule();

    return {
      retryNow: function () { recover(); },
      reload: leaveOnce,
      state: function () { return state; }
    };
  }

  var api = {
    HEALTH_TIMEOUT_MS: HEALTH_TIMEOUT_MS,
    HEALTH_ATTEMPTS: HEALTH_ATTEMPTS,
    HEALTH_GAP_MS: HEALTH_GAP_MS,
    RECOVERY_DELAYS_MS: RECOVERY_DELAYS_MS,
    RECOVERY_STEADY_MS: RECOVERY_STEADY_MS,
    checkHealth: checkHealth,
    decide: decide,
    healthUrl: healthUrl,
    initialState: initialState,
    pingOnce: pingOnce,
    recoveryDelay: recoveryDelay,
    startFallback: startFallback
  };
  Object.defineProperty(api, Symbol.toStringTag, { value: 'Module' });
  return api;
})();

if (typeof module !== 'undefined' && module.exports) module.exports = CorvantaFallback;
