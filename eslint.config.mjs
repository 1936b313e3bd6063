// Lint as code: `npx eslint .` (scripts/test.sh runs it as its own layer).
//
// Two dialects, no formatting rules:
// - The page (www/js, the bridge scripts in src/lib): classic scripts in
//   ES2020, each file one IIFE that adds members to the global BZ; browser
//   globals plus the library globals L, proj4, mqtt and ms.
// - Everything run by node (tests, tools, benchmarks, build scripts): node
//   ESM in .mjs, CommonJS in the tests/page .js files; ES2022+.
// Browser tests pass functions to the page, so they see both sets of globals.
import js from '@eslint/js';
import globals from 'globals';

const LIBS = { L: 'readonly', proj4: 'readonly', mqtt: 'readonly', ms: 'readonly' };
// What the page makes global, and the context workspace table and bare map a browser test or benchmark keeps there.
const PAGE = { BZ: 'writable', QX: 'writable', QXNativeTiles: 'writable', __ctx: 'readonly', __ws: 'readonly', __map: 'readonly' };

const correctness = {
  eqeqeq: ['error', 'smart'],
  'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
  'no-redeclare': 'error',
  'no-shadow-restricted-names': 'error',
  'no-implicit-globals': 'error',
  'no-self-compare': 'error',
  'no-template-curly-in-string': 'error',
  'no-unmodified-loop-condition': 'error',
  'no-unreachable-loop': 'error',
  'no-use-before-define': ['error', { functions: false, classes: false, variables: false }],
  'no-constant-binary-expression': 'error',
  'no-new-wrappers': 'error',
  'no-throw-literal': 'error',
  'array-callback-return': 'error',
  'no-empty': ['error', { allowEmptyCatch: true }],
  // Byte-level code tests for control characters on purpose.
  'no-control-regex': 'off',
};

export default [
  { ignores: ['build/**', 'node_modules/**', 'www/vendor/*.js', 'www/vendor/*.css', '**/*.min.js'] },
  js.configs.recommended,
  { rules: correctness },
  {
    files: ['www/js/**/*.js', 'src/lib/*.js'],
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: 'script',
      globals: { ...globals.browser, ...LIBS },
    },
  },
  {
    // The shell writes these into the bridge script as JSON literals.
    files: ['src/lib/bridge_script.js'],
    languageOptions: { globals: { __QX_PLATFORM__: 'readonly', __QX_SECRET__: 'readonly', __QX_TILE_BASE__: 'readonly', __QX_NOTICE__: 'readonly' } },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'module', globals: { ...globals.node } },
  },
  {
    files: ['tests/page/**/*.js', 'tests/**/*.cjs'],
    languageOptions: { ecmaVersion: 'latest', sourceType: 'commonjs', globals: { ...globals.node } },
  },
  {
    files: ['tests/browser/**', 'tests/desktop/**', 'bench/**'],
    languageOptions: { globals: { ...globals.node, ...globals.browser, ...LIBS, ...PAGE } },
  },
];
