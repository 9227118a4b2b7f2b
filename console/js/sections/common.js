// What every section file takes from the page's building blocks, in one line.
export { $, el, Feedback, shown } from "../dom.js";
export { extras } from "../fields.js";
