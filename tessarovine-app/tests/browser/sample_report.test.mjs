// The built-in sample report in headless Chromium, served the way the report host serves it:
// its content security policy forbids scripts, so views, filters and counts must work in CSS.
// SAMPLE_REPORT_PAGE names the page written by tessarovine-app-sample-page (both banners in it);
// ARTIFACTS_DIR receives the light and dark screenshots.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const REPORT_URL = 'http://report.localhost/r/1';
const REPORT_POLICY =
  "default-src 'none'; style-src 'unsafe-inline'; img-src data:; script-src 'none'; " +
  "connect-src 'none'; form-action 'none'; base-uri 'none'; frame-ancestors 'self'";
const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

const pageHtml = readFileSync(process.env.SAMPLE_REPORT_PAGE, 'utf8');
const artifacts = process.env.ARTIFACTS_DIR;
if (artifacts) mkdirSync(artifacts, { recursive: true });

// One browser with a fresh profile; every request it makes is recorded, and only the report's
// own URL is answered.
async function openBrowser({ scripts }) {
  const profile = mkdtempSync(path.join(tmpdir(), 'tessarovine-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
    javaScriptEnabled: scripts,
    viewport: { width: 1100, height: 900 },
    colorScheme: 'light',
  });
  const requests = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    requests.push(url);
    if (url !== REPORT_URL) return route.abort();
    const headers = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
    if (!scripts) headers['content-security-policy'] = REPORT_POLICY;
    return route.fulfill({ status: 200, headers, body: pageHtml });
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.goto(REPORT_URL);
  return {
    page,
    requests,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

const visible = (page, selector) => page.locator(`${selector} >> visible=true`).count();
const text = (page, selector) => page.locator(selector).innerText();

describe('sample report without scripts', () => {
  let browser;
  before(async () => {
    browser = await openBrowser({ scripts: false });
  });
  after(async () => browser.close());

  test('shows every measure and hides the search boxes', async () => {
    const { page } = browser;
    assert.equal(await visible(page, '#pn-m tbody tr'), 254);
    assert.equal(await text(page, '#ct-m'), '254 measures');
    for (const box of ['#q-m', '#q-c', '#q-p']) assert.equal(await page.locator(box).isVisible(), false);
    assert.equal(await page.locator('html.js').count(), 0);
  });

  test('choosing Deletable shows exactly the 64 deletable rows', async () => {
    const { page } = browser;
    await page.locator('#pn-m label[for=fm-d]').click();
    assert.equal(await visible(page, '#pn-m tbody tr'), 64);
    assert.equal(await visible(page, '#pn-m tbody tr.q-deletable'), 64);
    assert.equal(await text(page, '#ct-m'), '64 deletable');
  });

  test('choosing a table as well narrows the rows', async () => {
    const { page } = browser;
    await page.locator('#pn-m label[for=tm-0]').click();
    const expected = await page.locator('#pn-m tbody tr.q-deletable.t0').count();
    assert.ok(expected > 0 && expected < 64);
    assert.equal(await visible(page, '#pn-m tbody tr'), expected);
    assert.equal(await visible(page, '#pn-m tbody tr.q-deletable.t0'), expected);
    assert.equal(await text(page, '#ct-m'), '64 deletable, narrowed to one table');
    await page.locator('#pn-m label[for=tm-a]').click();
    await page.locator('#pn-m label[for=fm-a]').click();
    assert.equal(await text(page, '#ct-m'), '254 measures');
  });

  test('the views switch panes and the function filters count', async () => {
    const { page } = browser;
    await page.locator('#pn-m label[for=v-c]').click();
    assert.equal(await page.locator('#pn-m').isVisible(), false);
    assert.equal(await visible(page, '#pn-c .grp'), 16);
    assert.equal(await text(page, '#ct-c'), '174 dead columns across 16 tables');
    await page.locator('#pn-c label[for=v-p]').click();
    assert.equal(await visible(page, '#pn-p .grp'), 20);
    await page.locator('#pn-p label[for=fp-0]').click();
    assert.equal(await visible(page, '#pn-p .grp'), 10);
    assert.equal(await text(page, '#ct-p'), '10 of 20 proposed functions');
    await page.locator('#pn-p label[for=tp-1]').click();
    const both = await page.locator('#pn-p .grp.k0.p1').count();
    assert.equal(await visible(page, '#pn-p .grp'), both);
    assert.equal(await text(page, '#ct-p'), `${both} of 20 proposed functions`);
    await page.locator('#pn-p label[for=fp-a]').click();
    await page.locator('#pn-p label[for=tp-a]').click();
    await page.locator('#pn-p label[for=v-m]').click();
    assert.equal(await visible(page, '#pn-m tbody tr'), 254);
  });

  test('the dark scheme switches the page and both banners', async () => {
    const { page } = browser;
    const colours = () =>
      page.locator('body').evaluate(() => {
        const [copy, sample] = [...document.querySelectorAll('body > aside')].map(getComputedStyle);
        return {
          ground: getComputedStyle(document.body).backgroundColor,
          copy: [copy.backgroundColor, copy.color, copy.borderLeftColor],
          sample: [sample.backgroundColor, sample.color, sample.borderLeftColor],
        };
      });
    await page.emulateMedia({ colorScheme: 'light' });
    assert.deepEqual(await colours(), {
      ground: 'rgb(255, 255, 255)',
      copy: ['rgb(246, 248, 249)', 'rgb(18, 22, 26)', 'rgb(31, 86, 115)'],
      sample: ['rgb(246, 248, 249)', 'rgb(18, 22, 26)', 'rgb(138, 90, 0)'],
    });
    if (artifacts) await page.screenshot({ path: path.join(artifacts, 'sample-report-light.png'), fullPage: true });
    await page.emulateMedia({ colorScheme: 'dark' });
    assert.deepEqual(await colours(), {
      ground: 'rgb(19, 22, 26)',
      copy: ['rgb(27, 31, 36)', 'rgb(230, 234, 238)', 'rgb(99, 168, 201)'],
      sample: ['rgb(27, 31, 36)', 'rgb(230, 234, 238)', 'rgb(217, 164, 65)'],
    });
    if (artifacts) await page.screenshot({ path: path.join(artifacts, 'sample-report-dark.png'), fullPage: true });
    await page.locator('html').evaluate((root) => root.setAttribute('data-theme', 'light'));
    assert.equal((await colours()).ground, 'rgb(255, 255, 255)');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.locator('html').evaluate((root) => root.setAttribute('data-theme', 'dark'));
    assert.equal((await colours()).ground, 'rgb(19, 22, 26)');
    await page.locator('html').evaluate((root) => root.removeAttribute('data-theme'));
  });

  test('a chart colour that cannot be computed falls back to its registered light value', async () => {
    const { page } = browser;
    const fill = await page.locator('svg rect.f-safe').first().evaluate((rect) => {
      rect.style.setProperty('--safe', 'var(--no-such-colour)');
      return getComputedStyle(rect).fill;
    });
    assert.equal(fill, 'rgb(11, 107, 79)');
  });

  test('with reduced motion asked for, nothing transitions', async () => {
    const { page } = browser;
    const duration = () => page.locator('#pn-m label[for=fm-d]').evaluate((l) => getComputedStyle(l).transitionDuration);
    assert.notEqual(await duration(), '0s');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.equal(await duration(), '0s');
    await page.emulateMedia({ reducedMotion: 'no-preference' });
  });

  test('under 560 pixels the measures become cards', async () => {
    const { page } = browser;
    await page.setViewportSize({ width: 420, height: 800 });
    const row = page.locator('#pn-m tbody tr').first();
    assert.equal(await row.evaluate((tr) => getComputedStyle(tr).display), 'block');
    assert.equal(await page.locator('#pn-m thead').isVisible(), false);
    assert.equal(await row.locator('td').first().evaluate((td) => getComputedStyle(td, '::before').content), '"Measure"');
    await page.setViewportSize({ width: 1100, height: 900 });
  });

  test('no request leaves the page', () => {
    assert.deepEqual(browser.requests, [REPORT_URL]);
  });
});

describe('sample report with scripts', () => {
  let browser;
  before(async () => {
    browser = await openBrowser({ scripts: true });
  });
  after(async () => browser.close());

  const search = async (page, box, query) => {
    await page.locator(box).fill(query);
  };

  test('the search boxes appear and filter measures', async () => {
    const { page } = browser;
    assert.equal(await page.locator('html.js').count(), 1);
    assert.equal(await page.locator('#q-m').isVisible(), true);
    const rowTexts = await page.locator('#pn-m tbody tr').allTextContents();
    const expected = rowTexts.filter((t) => t.toLowerCase().includes('rolling 3m')).length;
    assert.ok(expected > 0 && expected < 254);
    await search(page, '#q-m', '  Rolling 3M ');
    assert.equal(await visible(page, '#pn-m tbody tr'), expected);
    assert.equal(await text(page, '#ct-m'), `${expected} of 254 measures match`);
    await search(page, '#q-m', '');
    assert.equal(await visible(page, '#pn-m tbody tr'), 254);
    assert.equal(await text(page, '#ct-m'), '254 measures');
  });

  test('a column name inside a closed group finds its table', async () => {
    const { page } = browser;
    await page.locator('#pn-m label[for=v-c]').click();
    await search(page, '#q-c', 'iban');
    assert.equal(await visible(page, '#pn-c .grp'), 1);
    assert.match(await page.locator('#pn-c .grp >> visible=true').locator('summary').innerText(), /^Suppliers/);
    assert.equal(await text(page, '#ct-c'), '1 of 16 tables match');
  });

  test('a replaced measure finds its function', async () => {
    const { page } = browser;
    await page.locator('#pn-c label[for=v-p]').click();
    await search(page, '#q-p', 'revenue retail');
    assert.equal(await visible(page, '#pn-p .grp'), 1);
    assert.equal(await text(page, '#ct-p'), '1 of 20 proposed functions match');
  });

  test('no request leaves the page', () => {
    assert.deepEqual(browser.requests, [REPORT_URL]);
  });
});
