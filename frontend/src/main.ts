// The page's one script: its style sheet, the native bridge (which installs the dispatch function
// for the native side's events as soon as the page loads), and the user interface.
import "./styles.css";
import "./bridge";
import { boot } from "./boot";

// The script is loaded asynchronously: it runs as soon as it arrives, not after the style sheet,
// so boot asks the native side its questions sooner; the elements it works on are there once the
// document is parsed.
if (document.readyState === "loading") {
  document.addEventListener("DOMContentLoaded", () => void boot(), { once: true });
} else {
  void boot();
}
