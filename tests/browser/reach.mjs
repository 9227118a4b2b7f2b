// What the reach tests check on a page: axe-core's violations, and the
// controls a finger must hit that are smaller than the target size at
// phone width.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');
const TOUCH_PX = 44;

// Both languages, desktop and phone width, light and dark.
export const VIEWS = [
  { locale: 'en', width: 1280, height: 900, scheme: 'light' },
  { locale: 'zh-CN', width: 1280, height: 900, scheme: 'light' },
  { locale: 'en', width: 390, height: 844, scheme: 'light' },
  { locale: 'zh-CN', width: 390, height: 844, scheme: 'light' },
  { locale: 'en', width: 1280, height: 900, scheme: 'dark' },
  { locale: 'zh-CN', width: 390, height: 844, scheme: 'dark' },
];

// A browser context for one of VIEWS; the page's own policy is bypassed so
// that axe can be added.
export function viewContext(browser, view) {
  return browser.newContext({ viewport: { width: view.width, height: view.height }, locale: view.locale, colorScheme: view.scheme, bypassCSP: true });
}

export async function violations(page) {
  // The page's own policy allows only its own scripts; the test context
  // bypasses it to add axe.
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations.map(
    (v) =>
      `${v.id}: ${v.nodes
        .map((n) => n.target.join(' '))
        .slice(0, 5)
        .join(' | ')}`,
  );
}

// Controls a finger must hit, smaller than the target size.
export function smallTargets(page) {
  return page.evaluate((least) => {
    const small = [];
    for (const node of document.querySelectorAll(
      'button, select, input:not([type="checkbox"]):not([type="file"]), .switch input, label.button, .device-choose-target',
    )) {
      const box = node.getBoundingClientRect();
      if (box.width === 0 || box.height === 0 || node.closest('[hidden], dialog:not([open])')) continue;
      if (box.height < least || box.width < least)
        small.push(`${node.id || node.className || node.tagName} ${Math.round(box.width)}x${Math.round(box.height)}`);
    }
    return small;
  }, TOUCH_PX);
}
