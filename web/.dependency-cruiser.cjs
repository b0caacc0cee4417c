// The page's floors, bottom to top. A folder imports only folders on the floors below its own:
// never one beside it, never one above. Tests are left out; they may reach any floor.
//   i18n, style  text tables and the stylesheets, which know nothing of the page
//   app          the kit every screen uses: controls, sheets, toasts, stores, the host and service calls
//   people .. more  the screens and their controllers, each floor using only those beneath it
//   shell        start-up and the main shell, which mount every screen
const floors = [['i18n', 'style'], ['app'], ['people'], ['session'], ['calls'], ['desktop'], ['more'], ['shell']];

const folders = floors.flat();
const under = (names) => `^(${names.join('|')})/`;

const layering = floors.flatMap((floor, level) =>
  floor.map((folder) => {
    const notBelow = floors.slice(level).flat().filter((name) => name !== folder);
    return {
      name: `${folder}-imports-only-lower-floors`,
      comment: `${folder}/ may import only from ${floors.slice(0, level).flat().join(', ') || 'no other folder'}`,
      severity: 'error',
      from: { path: under([folder]) },
      to: { path: under(notBelow) },
    };
  }),
);

/** @type {import('dependency-cruiser').IConfiguration} */
module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'A file that reaches itself through its imports',
      severity: 'error',
      from: {},
      to: { circular: true },
    },
    {
      name: 'folder-without-floor',
      comment: 'Every folder of the page has a place in the floors above; a new one is placed there first',
      severity: 'error',
      from: { path: '^[^/]+/', pathNot: under(folders) },
      to: {},
    },
    ...layering.filter((rule) => rule.to.path !== '^()/'),
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: ['^(node_modules|dist[^/]*|tests|scripts|public)/', '\\.test\\.ts$', '^[^/]+\\.[cm]?[jt]sx?$'] },
    // Type-only imports tie folders as firmly as any other.
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    moduleSystems: ['es6'],
  },
};
