// Standby: the panel and the slideshow stop, the network stays up.
import { switchSection } from "./switch.js";

export const power = switchSection({
  name: "power",
  path: "/api/power",
  field: "sleeping",
  ids: { input: "power-standby", feedback: "power-feedback", extras: "power-extras", choice: "power-choice" },
});
