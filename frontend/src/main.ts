// The page's one script: its style sheet, the native bridge (which installs the dispatch function
// for the native side's events as soon as the page loads), and the user interface.
import "./styles.css";
import "./bridge";
import { boot } from "./boot";

void boot();
