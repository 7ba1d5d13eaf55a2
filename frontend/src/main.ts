// The page's one script: it carries the style sheet and the native bridge, which installs the
// dispatch function for the native side's events as soon as the page loads.
import "./styles.css";
import "./bridge";
