// The page client's types and package, with the TypeScript versions pinned in
// package-lock.json: the module itself passes a strict check, its declarations are the
// ones its JSDoc makes, a page written in TypeScript that installs the package compiles
// against them with the oldest and the newest TypeScript under the settings the README
// names as the least, and sees nothing of the client's inner workings; every example of
// both READMEs compiles so too. What npm would publish is the module, its types, its
// README, license and changelog, and the README points at nothing outside them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { CLIENT_DIR, DECLARATIONS, MODULE, TYPESCRIPTS, declarations, tsc } from './types.mjs';
import { VERSION } from '../../page/client/webhelper-client.js';

const PAGES = fileURLToPath(new URL('./pages/', import.meta.url));
const ROOT_README = path.resolve(CLIENT_DIR, '../../README.md');
const CLIENT_README = path.join(CLIENT_DIR, 'README.md');

// The least settings the README names: a page's own tsconfig may ask for more.
const SETTINGS = {
  bundler: ['--strict', '--target', 'es2018', '--lib', 'es2018,dom', '--module', 'es2022', '--moduleResolution', 'bundler'],
  nodenext: ['--strict', '--target', 'es2018', '--lib', 'es2018,dom', '--module', 'nodenext', '--moduleResolution', 'nodenext'],
};

/** A page's folder with the package installed (a link to it), and `files` written in. */
function withPage(files, run) {
  const app = fs.mkdtempSync(path.join(os.tmpdir(), 'tovel-page-'));
  try {
    fs.writeFileSync(path.join(app, 'package.json'), '{"type": "module"}');
    fs.mkdirSync(path.join(app, 'node_modules'));
    fs.symlinkSync(CLIENT_DIR, path.join(app, 'node_modules/tovelwebhelper-client'));
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(app, name), text);
    return run(app);
  } finally {
    fs.rmSync(app, { recursive: true, force: true });
  }
}

/** Compiles the files with each TypeScript under each of the least settings. */
function compilesEverywhere(app, names) {
  for (const [version, compiler] of Object.entries(TYPESCRIPTS)) {
    for (const [resolution, settings] of Object.entries(SETTINGS)) {
      const run = tsc(['--noEmit', ...settings, ...names], app, compiler);
      assert.equal(run.output, '', `TypeScript ${version}, ${resolution}`);
      assert.equal(run.status, 0, `TypeScript ${version}, ${resolution}`);
    }
  }
}

describe('types of the page client', () => {
  it('passes a strict check of its JavaScript with no error', () => {
    const run = tsc(['--noEmit', '--allowJs', '--checkJs', '--strict', MODULE]);
    assert.equal(run.output, '');
    assert.equal(run.status, 0);
  });

  it('ships the declarations that its JSDoc makes, without the JSDoc repeated', () => {
    const text = fs.readFileSync(DECLARATIONS, 'utf8');
    assert.equal(text, declarations(), 'run `node tests/browser/types.mjs`');
    assert.doesNotMatch(text, /@(typedef|type|overload|template|property)\b/);
  });

  it('serves a TypeScript page that installs the package, and only its public face', () => {
    withPage({ 'consumer.ts': fs.readFileSync(path.join(PAGES, 'consumer.ts'), 'utf8') }, (app) => compilesEverywhere(app, ['consumer.ts']));
  });

  it("compiles the examples of both READMEs: each listener's detail is typed by its event's name", () => {
    const blocks = [ROOT_README, CLIENT_README].flatMap((file) => (
      [...fs.readFileSync(file, 'utf8').matchAll(/```(?:js|ts)\n([\s\S]*?)```/g)].map((m) => m[1])));
    assert.ok(blocks.length >= 4, 'the READMEs show a page, the callbacks, the listeners and a typed page');
    // What the examples leave to the page, typed as a page would write it.
    const prelude = [
      "import type { ClientStatus, HelperEvent } from 'tovelwebhelper-client';",
      'declare function showGameOver(): void;',
      'declare function showScore(player: string, score: string): void;',
      'declare function startTheGame(): void;',
      'declare function showStatus(status: ClientStatus): void;',
      'declare function warn(message: string): void;',
      'declare function show(event: HelperEvent): void;',
      'declare const banner: HTMLElement;',
    ].join('\n');
    const files = Object.fromEntries(blocks.map((block, i) => {
      const imports = /^import /m.test(block) ? '' : "import { HelperClient } from 'tovelwebhelper-client';\n";
      return [`example-${i + 1}.ts`, `${imports}${prelude}\n${block}\nexport {};\n`];
    }));
    withPage(files, (app) => compilesEverywhere(app, Object.keys(files)));
  });

  it('carries one version in the module, its package.json and its changelog', () => {
    const pkg = JSON.parse(fs.readFileSync(path.join(CLIENT_DIR, 'package.json'), 'utf8'));
    assert.equal(pkg.version, VERSION);
    assert.deepEqual(pkg.exports['.'], { types: './webhelper-client.d.ts', default: './webhelper-client.js' });
    const changelog = fs.readFileSync(path.join(CLIENT_DIR, 'CHANGELOG.md'), 'utf8');
    assert.match(changelog, new RegExp(`^## ${VERSION.replaceAll('.', '\\.')}\\n\\nWorks with helper `, 'm'));
  });
});

describe('the package npm would publish', () => {
  const packed = JSON.parse(execFileSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], {
    cwd: CLIENT_DIR, encoding: 'utf8', env: { ...process.env, npm_config_cache: path.join(os.tmpdir(), 'tovel-npm-cache'), npm_config_update_notifier: 'false' },
  }))[0];

  it('holds the module, its types, README, license and changelog, and nothing else', () => {
    assert.deepEqual(packed.files.map((f) => f.path).sort(),
      ['CHANGELOG.md', 'LICENSE', 'README.md', 'package.json', 'webhelper-client.d.ts', 'webhelper-client.js']);
  });

  it('can be published: not private, MIT, its browsers named', () => {
    const pkg = JSON.parse(fs.readFileSync(path.join(CLIENT_DIR, 'package.json'), 'utf8'));
    assert.equal(pkg.private, undefined);
    assert.equal(pkg.license, 'MIT');
    assert.match(fs.readFileSync(path.join(CLIENT_DIR, 'LICENSE'), 'utf8'), /^MIT License\n\nCopyright \(c\) \d{4} /);
    assert.ok(pkg.browserslist.length > 0 && pkg.keywords.length > 0);
  });

  it('has a README that installs it by name and links only to what it holds', () => {
    const readme = fs.readFileSync(CLIENT_README, 'utf8');
    assert.match(readme, /npm install tovelwebhelper-client\b/);
    const shipped = new Set(packed.files.map((f) => f.path));
    const links = [...readme.matchAll(/\]\(([^)#\s]+)[^)]*\)/g)].map((m) => m[1]).filter((l) => !/^[a-z]+:/.test(l));
    for (const link of links) assert.ok(shipped.has(link.replace(/^\.\//, '')), `a link to ${link}, which the package does not hold`);
    assert.doesNotMatch(readme, /\b(page|tests|scripts|src)\/[\w.-]+\//, 'a path of the repository');
  });
});
