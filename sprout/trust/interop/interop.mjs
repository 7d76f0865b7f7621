// Interoperability of our signed metadata with tuf-js and @tufjs/models, an implementation of the
// same format that no one here wrote. Both directions, each with tampered variants that must fail:
//   1. our writer (interop_tool write) makes a repository; tuf-js refreshes it over a server on
//      127.0.0.1, follows the root rotation in it and downloads its targets;
//   2. @tufjs/models makes and signs a repository (with a root rotation); our client
//      (interop_tool verify) verifies the chain and every target;
//   3. the real `sprout publish --trust-key` signs a published tree, `sprout trust rotate-root`
//      rotates its root; tuf-js follows the chain from the package's trusted_root.json and
//      downloads the tree's targets at their plain URLs.
// Usage: node interop.mjs <interop_tool> <work dir> [<sprout program>]. The packages are installed with npm into
// <work dir>; without npm or its registry the test exits 77 (skipped) and says why.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

const [tool, work, sprout] = process.argv.slice(2);
if (!tool || !work) {
  console.error('usage: node interop.mjs <interop_tool> <work dir>');
  process.exit(2);
}

function skip(why) {
  console.log(`SKIP: ${why}`);
  process.exit(77);
}

function ensureInstalled() {
  if (fs.existsSync(path.join(work, 'node_modules/tuf-js/package.json')) &&
      fs.existsSync(path.join(work, 'node_modules/@tufjs/models/package.json')))
    return;
  fs.mkdirSync(work, { recursive: true });
  const r = spawnSync('npm', ['install', '--prefix', work, '--no-audit', '--no-fund',
                              'tuf-js@5', '@tufjs/models@4'],
                      { encoding: 'utf8', timeout: 180000 });
  if (r.error) skip(`npm is not available (${r.error.message})`);
  if (r.status !== 0) skip(`npm could not install tuf-js (${(r.stderr || '').trim().split('\n').pop()})`);
}

ensureInstalled();
const require = createRequire(path.join(work, 'package.json'));
const { Updater } = require('tuf-js');
const { Metadata, Root, Timestamp, Snapshot, Targets, Key, MetaFile, TargetFile, Signature } =
    require('@tufjs/models');

let failures = 0;
function check(ok, what) {
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`);
  if (!ok) failures++;
}

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sprout-tuf-interop-'));

// A static server over tmp, counting what it serves.
const served = { requests: 0, bytes: 0 };
const server = http.createServer((req, res) => {
  served.requests++;
  const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const file = path.resolve(tmp, '.' + rel);
  if (!file.startsWith(tmp + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  const body = fs.readFileSync(file);
  served.bytes += body.length;
  res.writeHead(200, { 'Content-Length': body.length }).end(body);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const base = `http://127.0.0.1:${server.address().port}`;

function tool_(mode, dir) {
  return spawnSync(tool, [mode, dir], { encoding: 'utf8' });
}

function copyRepo(from, name) {
  const to = path.join(tmp, name);
  fs.cpSync(from, to, { recursive: true });
  return to;
}

function flipByte(file, at = 0) {
  const b = fs.readFileSync(file);
  b[at] ^= 1;
  fs.writeFileSync(file, b);
}

// A tuf-js client that trusts <repo>/trusted/root.json, refreshed against the server.
async function tufClient(repo) {
  const name = path.basename(repo);
  const metadataDir = path.join(tmp, `client-${name}`);
  const targetDir = path.join(tmp, `client-${name}-targets`);
  if (!fs.existsSync(metadataDir)) {
    fs.mkdirSync(metadataDir, { recursive: true });
    fs.mkdirSync(targetDir, { recursive: true });
    fs.copyFileSync(path.join(repo, 'trusted/root.json'), path.join(metadataDir, 'root.json'));
  }
  const updater = new Updater({
    metadataDir, targetDir,
    metadataBaseUrl: `${base}/${name}/metadata`, targetBaseUrl: `${base}/${name}/targets`,
    config: { fetchRetries: 0 },
  });
  await updater.refresh();
  return { updater, metadataDir, targetDir };
}

async function fails(promise) {
  try {
    await promise;
    return false;
  } catch {
    return true;
  }
}

try {
  // 1. Our writer, their client.
  const ours = path.join(tmp, 'ours');
  const w = tool_('write', ours);
  check(w.status === 0, `interop_tool write ${w.stderr.trim()}`);
  const paths = ['v3/filelist.json', 'packages/app.zip'];
  const client = await tufClient(ours);
  const root = JSON.parse(fs.readFileSync(path.join(client.metadataDir, 'root.json')));
  check(root.signed.version === 2, 'tuf-js followed our root rotation to version 2');
  for (const p of paths) {
    const info = await client.updater.getTargetInfo(p);
    check(info && info.custom.version_folder === 'v3', `tuf-js lists ${p} with its custom data`);
    const file = await client.updater.downloadTarget(info, path.join(client.targetDir, p.replace('/', '_')));
    check(fs.readFileSync(file).equals(fs.readFileSync(path.join(ours, 'targets', p))),
          `tuf-js downloaded and verified ${p}`);
  }
  // What an up-to-date client costs: the next refresh.
  served.requests = served.bytes = 0;
  await tufClient(ours);
  console.log(`up-to-date refresh: ${served.requests} requests, ${served.bytes} bytes`);

  const changedTarget = copyRepo(ours, 'ours-changed-target');
  flipByte(path.join(changedTarget, 'targets/packages/app.zip'), 5);
  const c2 = await tufClient(changedTarget);
  const info = await c2.updater.getTargetInfo('packages/app.zip');
  check(await fails(c2.updater.downloadTarget(info, path.join(c2.targetDir, 'app.zip'))),
        'tuf-js refuses a changed target of ours');
  const changedTimestamp = copyRepo(ours, 'ours-changed-timestamp');
  const tsFile = path.join(changedTimestamp, 'metadata/timestamp.json');
  const ts = JSON.parse(fs.readFileSync(tsFile));
  ts.signed.version = 2;
  fs.writeFileSync(tsFile, JSON.stringify(ts));
  check(await fails(tufClient(changedTimestamp)), 'tuf-js refuses our timestamp once changed');

  // 2. Their writer, our client.
  const theirs = path.join(tmp, 'theirs');
  const expires = (days) => new Date(Date.now() + days * 864e5).toISOString().replace(/\.\d{3}Z$/, 'Z');
  const keyPair = () => {
    const kp = crypto.generateKeyPairSync('ed25519');
    const pub = kp.publicKey.export({ format: 'der', type: 'spki' }).subarray(12).toString('hex');
    const keyID = sha256(`{"keytype":"ed25519","keyval":{"public":"${pub}"},"scheme":"ed25519"}`);
    return {
      key: new Key({ keyID, keyType: 'ed25519', scheme: 'ed25519', keyVal: { public: pub } }),
      sign: (data) => new Signature({ keyID, sig: crypto.sign(null, data, kp.privateKey).toString('hex') }),
    };
  };
  const online = keyPair(), root1Key = keyPair(), root2Key = keyPair();
  const common = (version, days) => ({ version, specVersion: '1.0.31', expires: expires(days) });
  const makeRoot = (version, rootKey, signers) => {
    const md = new Metadata(new Root({ ...common(version, 365), consistentSnapshot: false }));
    md.signed.addKey(rootKey.key, 'root');
    for (const role of ['timestamp', 'snapshot', 'targets']) md.signed.addKey(online.key, role);
    for (const s of signers) md.sign(s.sign);
    return JSON.stringify(md.toJSON());
  };
  const put = (rel, bytes) => {
    fs.mkdirSync(path.dirname(path.join(theirs, rel)), { recursive: true });
    fs.writeFileSync(path.join(theirs, rel), bytes);
  };
  const root1 = makeRoot(1, root1Key, [root1Key]);
  put('trusted/root.json', root1);
  put('metadata/1.root.json', root1);
  put('metadata/2.root.json', makeRoot(2, root2Key, [root1Key, root2Key]));
  const targets = new Targets(common(1, 30));
  for (const [p, bytes] of [['lists/filelist.json', '{"files": []}'], ['ads/ads.json', '{"ads": [1, 2]}']]) {
    put(`targets/${p}`, bytes);
    targets.addTarget(new TargetFile({ path: p, length: Buffer.byteLength(bytes), hashes: { sha256: sha256(bytes) } }));
  }
  const signed = (signedPart) => {
    const md = new Metadata(signedPart);
    md.sign(online.sign);
    return JSON.stringify(md.toJSON());
  };
  const metaOf = (text) => new MetaFile({ version: 1, length: Buffer.byteLength(text), hashes: { sha256: sha256(text) } });
  const targetsText = signed(targets);
  const snapshotText = signed(new Snapshot({ ...common(1, 30), meta: { 'targets.json': metaOf(targetsText) } }));
  const timestampText = signed(new Timestamp({ ...common(1, 1), snapshotMeta: metaOf(snapshotText) }));
  put('metadata/targets.json', targetsText);
  put('metadata/snapshot.json', snapshotText);
  put('metadata/timestamp.json', timestampText);

  await tufClient(theirs);  // the fixture is sound by its own writer's client
  const v = tool_('verify', theirs);
  check(v.status === 0 && v.stdout.includes('root 2, 2 targets verified'),
        `our client verifies their repository: ${v.stdout.trim()}${v.stderr.trim()}`);

  const theirsChanged = copyRepo(theirs, 'theirs-changed-target');
  flipByte(path.join(theirsChanged, 'targets/ads/ads.json'), 3);
  const v2 = tool_('verify', theirsChanged);
  check(v2.status === 1 && v2.stderr.includes('ads/ads.json: SHA-256 differs'),
        `our client refuses their changed target: ${v2.stderr.trim()}`);
  const theirsResigned = copyRepo(theirs, 'theirs-wrong-key');
  const forged = JSON.parse(timestampText);
  const other = keyPair();
  forged.signatures = [{ keyid: online.key.keyID, sig: other.sign(Buffer.from('x')).sig }];
  fs.writeFileSync(path.join(theirsResigned, 'metadata/timestamp.json'), JSON.stringify(forged));
  const v3 = tool_('verify', theirsResigned);
  check(v3.status === 1 && v3.stderr.includes('timestamp.json: 0 valid signature(s)'),
        `our client refuses their timestamp with a bad signature: ${v3.stderr.trim()}`);

  // 3. The real publisher, their client.
  if (sprout) {
    const pub = path.join(tmp, 'published');
    const content = path.join(tmp, 'content');
    for (const [rel, bytes] of [['mainapp/mainapp/ui/a.assetpk', 'AAA'], ['mainapp/bytes/x.bytes', 'code'],
                                ['puzzle/puzzle/p.assetpk', 'ppp']]) {
      fs.mkdirSync(path.dirname(path.join(content, rel)), { recursive: true });
      fs.writeFileSync(path.join(content, rel), bytes);
    }
    const pem = (file) => {
      fs.writeFileSync(file, crypto.generateKeyPairSync('ed25519').privateKey.export({ format: 'pem', type: 'pkcs8' }));
      return file;
    };
    const key = pem(path.join(tmp, 'trust.pem')), newRoot = pem(path.join(tmp, 'root2.pem'));
    const run = (args) => spawnSync(sprout, args, { encoding: 'utf8' });
    const p1 = run(['publish', '--content', content, '--out', pub, '--version', '2', '--quiet', '--trust-key', key]);
    check(p1.status === 0, `sprout publish --trust-key ${p1.stderr.trim()}`);
    const adsDoc = 'cdn/config/com.sprout.game/1.0.json';
    fs.mkdirSync(path.dirname(path.join(pub, adsDoc)), { recursive: true });
    fs.writeFileSync(path.join(pub, adsDoc), '{"ads": []}');
    const s1 = run(['trust', 'sign', '--cdn', path.join(pub, 'cdn'), '--trust-key', key]);
    check(s1.status === 0, `sprout trust sign ${s1.stderr.trim()}`);
    const r1 = run(['trust', 'rotate-root', '--cdn', path.join(pub, 'cdn'), '--old-root-key', key, '--new-root-key', newRoot]);
    check(r1.status === 0, `sprout trust rotate-root ${r1.stderr.trim()}`);
    const client = async (cdnName) => {
      const metadataDir = path.join(tmp, `client-${cdnName}`);
      const targetDir = path.join(tmp, `client-${cdnName}-targets`);
      fs.mkdirSync(metadataDir, { recursive: true });
      fs.mkdirSync(targetDir, { recursive: true });
      fs.copyFileSync(path.join(pub, 'package/trusted_root.json'), path.join(metadataDir, 'root.json'));
      // Our CDN serves each target at its one plain URL (devices fetch lists and packages there).
      const updater = new Updater({
        metadataDir, targetDir,
        metadataBaseUrl: `${base}/${cdnName}/trust`, targetBaseUrl: `${base}/${cdnName}`,
        config: { fetchRetries: 0, prefixTargetsWithHash: false },
      });
      await updater.refresh();
      return { updater, metadataDir, targetDir };
    };
    const c = await client('published/cdn');
    const rootNow = JSON.parse(fs.readFileSync(path.join(c.metadataDir, 'root.json')));
    check(rootNow.signed.version === 2, 'tuf-js followed the rotation sprout trust made, to root 2');
    for (const t of ['android/production/2/mainapp.txt', 'android/production/2/mainapp.zip',
                     'android/production/2/bytes.zip.txt', 'android/production/2/puzzle.zip',
                     'config/com.sprout.game/1.0.json']) {
      const info = await c.updater.getTargetInfo(t);
      check(!!info, `tuf-js finds ${t} in the targets sprout publish signed`);
      if (!info) continue;
      const file = await c.updater.downloadTarget(info, path.join(c.targetDir, t.replaceAll('/', '_')));
      check(fs.readFileSync(file).equals(fs.readFileSync(path.join(pub, 'cdn', t))), `tuf-js downloaded and verified ${t}`);
    }
    check(!(await c.updater.getTargetInfo('android/production/2/mainapp/ui/a.assetpk')),
          'files inside a list are not targets');
    const tampered = path.join(tmp, 'published-tampered');
    fs.cpSync(pub, tampered, { recursive: true });
    flipByte(path.join(tampered, 'cdn/android/production/2/mainapp.zip'), 10);
    const ct = await client('published-tampered/cdn');
    const zipInfo = await ct.updater.getTargetInfo('android/production/2/mainapp.zip');
    check(await fails(ct.updater.downloadTarget(zipInfo, path.join(ct.targetDir, 'mainapp.zip'))),
          'tuf-js refuses a changed package of a sprout-published tree');
    const forgedTree = path.join(tmp, 'published-forged');
    fs.cpSync(pub, forgedTree, { recursive: true });
    const tsFile = path.join(forgedTree, 'cdn/trust/timestamp.json');
    const forgedTs = JSON.parse(fs.readFileSync(tsFile));
    forgedTs.signed.expires = '2100-01-01T00:00:00Z';
    fs.writeFileSync(tsFile, JSON.stringify(forgedTs));
    check(await fails(client('published-forged/cdn')), 'tuf-js refuses a changed timestamp of a sprout-published tree');
  } else {
    console.log('(no sprout program given: the published-tree direction is not run)');
  }
} catch (e) {
  check(false, `unexpected: ${e.stack || e}`);
} finally {
  server.close();
  fs.rmSync(tmp, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
