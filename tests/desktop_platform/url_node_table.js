// Prints rows for url_test.cpp from Node's URL: node url_node_table.js 'input' ...
function lit(s) {
  let o = '"';
  for (const x of Buffer.from(s, "utf8")) {
    if (x === 0x22) o += '\\"'; else if (x === 0x5c) o += '\\\\';
    else if (x < 0x20 || x > 0x7e) o += "\\" + x.toString(8).padStart(3, "0");
    else o += String.fromCharCode(x);
  }
  return o + '"';
}
for (const input of process.argv.slice(2)) {
  let u;
  try { u = new URL(input); } catch { console.log(`    {${lit(input)}sv, false},`); continue; }
  const parts = [u.href, u.username, u.password, u.hostname, u.port, u.pathname, u.search, u.hash, u.origin];
  console.log(`    {${lit(input)}sv, true, ${parts.map(lit).join(", ")}},`);
}
