// Stands in for the web application's framework bundle: its address carries the marker the
// readiness script looks for.
window.appStarted = true;
