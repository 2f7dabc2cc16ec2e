// The comparison for `tool_bench compare`: the same job written with puppeteer-core, as a user
// would write it. Headed Chromium, goto until load, then a location read every 500 ms until it
// differs from the first, written to DIR/vorrincode.txt.
//   node puppeteer_watch.cjs URL DIR CHROMIUM
// puppeteer-core is found through NODE_PATH (tool_bench.sh installs it).
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

async function main() {
  const [url, dir, executablePath] = process.argv.slice(2);
  const browser = await puppeteer.launch({
    executablePath,
    headless: false,
    defaultViewport: null,
    args: ['--start-maximized'],
  });
  try {
    const [page] = await browser.pages();
    await page.goto(url, {waitUntil: 'load'});
    const first = await page.evaluate(() => location.href);
    for (;;) {
      await new Promise((resolve) => setTimeout(resolve, 500));
      let current;
      try {
        current = await page.evaluate(() => location.href);
      } catch (error) {
        // A read that meets the navigation itself loses its document: read again next time.
        if (/Execution context was destroyed/.test(error.message)) continue;
        throw error;
      }
      if (current !== first) {
        fs.writeFileSync(path.join(dir, 'vorrincode.txt'), current);
        break;
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
