// The content security policy the window serves the page under, as the native side sends it.
export const APP_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self'; connect-src 'self' ipc: http://ipc.localhost; " +
  "frame-src http://report.localhost report://localhost; object-src 'none'; base-uri 'self'; " +
  "frame-ancestors 'none'; form-action 'none'";
