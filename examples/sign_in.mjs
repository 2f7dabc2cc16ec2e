// Runs vorrincode for one sign-in and prints the code from its callback.
//
//     node sign_in.mjs AUTHORIZE_URL REDIRECT_URI [SECONDS]
//
// AUTHORIZE_URL is the provider's authorization address with the client's parameters; this
// script adds redirect_uri and a fresh state. It waits at most SECONDS (120 unless given) for the
// person to sign in, then ends the tool with SIGTERM, which lets it close the browser and remove
// its profile.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function signIn(authorizeUrl, redirectUri, seconds = 120) {
  const state = randomBytes(16).toString('base64url');
  const query = new URLSearchParams({ redirect_uri: redirectUri, state });
  const url = authorizeUrl + (authorizeUrl.includes('?') ? '&' : '?') + query;
  const out = await mkdtemp(join(tmpdir(), 'sign-in-'));
  try {
    // The run ends at the callback, not at the sign-in page's first move. Its standard output
    // says only where it wrote; its diagnostics go to our stderr.
    const tool = spawn('vorrincode', [url, out], {
      env: { ...process.env, VORRINCODE_CALLBACK: redirectUri },
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      tool.kill('SIGTERM');
    }, seconds * 1000);
    await new Promise((resolve, reject) => {
      tool.on('error', reject);
      tool.on('exit', resolve);
    }).finally(() => clearTimeout(timer));
    if (timedOut) throw new Error(`no sign-in within ${seconds} s`);

    const result = await readFile(join(out, 'vorrincode.txt'), 'utf8');
    if (result.startsWith('Error: ')) throw new Error(result.slice('Error: '.length));
    const params = new URL(result).searchParams;
    if (params.get('state') !== state) throw new Error("the callback's state is not the one sent");
    if (params.has('error')) throw new Error(`the provider refused: ${params.get('error')}`);
    if (!params.has('code')) throw new Error('the callback carries no code');
    return params.get('code');
  } finally {
    await rm(out, { recursive: true, force: true });
  }
}

const [authorizeUrl, redirectUri, seconds] = process.argv.slice(2);
if (!redirectUri) {
  console.error('usage: node sign_in.mjs AUTHORIZE_URL REDIRECT_URI [SECONDS]');
  process.exit(2);
}
try {
  console.log(await signIn(authorizeUrl, redirectUri, seconds ? Number(seconds) : undefined));
} catch (failure) {
  console.error(`sign-in failed: ${failure.message}`);
  process.exit(1);
}
