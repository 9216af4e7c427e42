// The page client's declarations, generated from the module's JSDoc by the pinned
// TypeScript: `node types.mjs` writes page/client/webhelper-client.d.ts, and the type
// test checks that the file in the tree is what this makes.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
export const TSC = path.join(HERE, 'node_modules/typescript/bin/tsc');
// The oldest TypeScript the declarations support, and the newest (the one that makes them).
export const TYPESCRIPTS = { '5.0': path.join(HERE, 'node_modules/typescript-5.0/bin/tsc'), newest: TSC };
export const CLIENT_DIR = path.resolve(HERE, '../../page/client');
export const MODULE = path.join(CLIENT_DIR, 'webhelper-client.js');
export const DECLARATIONS = path.join(CLIENT_DIR, 'webhelper-client.d.ts');

const HEADER = '// The page client\'s types, generated from the JSDoc of webhelper-client.js: edit\n'
  + '// the module, not this file.\n';

const COMMENT = /^([ \t]*)\/\*\*([\s\S]*?)\*\/\n/gm;

/**
 * What tsc writes, less the JSDoc it repeats: it keeps each typedef's block as a loose
 * comment and each tag beside the types that already say the same. Each type gets its
 * typedef's description; a comment keeps its prose and the tags that add words.
 */
export function tidy(text) {
  const docs = new Map();
  const lines = (body) => body.split('\n').map((l) => l.replace(/^\s*\* ?/, '')).filter((l, i, all) => !(l.trim() === '' && (i === 0 || i === all.length - 1)));
  const render = (indent, kept) => (kept.length === 1 ? `${indent}/** ${kept[0].trim()} */\n`
    : `${indent}/**\n${kept.map((l) => `${indent} *${l ? ` ${l}` : ''}`).join('\n')}\n${indent} */\n`);
  let out = text.replace(COMMENT, (all, indent, body) => {
    const inner = lines(body);
    const typedef = inner.find((l) => l.startsWith('@typedef'));
    if (typedef) {
      const prose = inner.slice(0, inner.findIndex((l) => l.startsWith('@')));
      if (prose.length) docs.set(typedef.split(/\s+/).pop(), prose);
      return '';
    }
    const kept = [];
    let dropping = false;
    for (const line of inner) {
      const tag = /^@(\w+)\s*(?:\{.*\})?\s*(.*)$/.exec(line.trim());
      if (tag) {
        const [, name, rest] = tag;
        dropping = ['type', 'template', 'overload'].includes(name) || !rest.trim()
          || (name === 'param' && !/^\S+\s+\S/.test(rest));
        if (!dropping) kept.push(`@${name} ${rest.replace(/^(\[?[\w.]+(?:=[^\]]*)?\]?)\s+/, '$1 ')}`);
      } else if (!dropping) {
        kept.push(line);
      }
    }
    while (kept.length && !kept[kept.length - 1].trim()) kept.pop();
    return kept.length ? render(indent, kept) : '';
  });
  for (const [name, prose] of docs) {
    out = out.replace(new RegExp(`^export type ${name}\\b`, 'm'), (decl) => `${render('', prose)}${decl}`);
  }
  return out;
}

/** Runs the pinned tsc (or the one given) with args; returns { status, output }. */
export function tsc(args, cwd = HERE, compiler = TSC) {
  try {
    return { status: 0, output: execFileSync(process.execPath, [compiler, ...args], { cwd, encoding: 'utf8', stdio: 'pipe' }) };
  } catch (e) {
    return { status: e.status, output: `${e.stdout}${e.stderr}` };
  }
}

/** The declarations of the module as they should read. */
export function declarations() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'tovel-types-'));
  try {
    const run = tsc(['--allowJs', '--declaration', '--emitDeclarationOnly', '--strict', '--outDir', out, MODULE]);
    if (run.status !== 0) throw new Error(`tsc failed:\n${run.output}`);
    return HEADER + tidy(fs.readFileSync(path.join(out, 'webhelper-client.d.ts'), 'utf8'));
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  fs.writeFileSync(DECLARATIONS, declarations());
  console.log(`wrote ${DECLARATIONS}`);
}
