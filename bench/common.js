// Shared by the benchmarks: a large store of distinct records, and the
// processes started below a given one (for memory figures).
'use strict';
const fs = require('node:fs');

// `count` distinct records spread over six years, every 997th with an error torque.
function benchRecords(count, note = 'checked') {
  const records = [];
  for (let i = 0; i < count; i++) {
    records.push({
      y: 2020 + (i % 6), mo: 1 + (i % 12), d: 1 + (i % 28), h: i % 24, mi: (i >> 5) % 60, s: (i >> 11) % 60,
      mode: i % 3, unit: i % 4 === 1 ? 1 : 0, presetTorque: 600 + (i % 400), actualTorque: i % 997 === 0 ? 65535 : 590 + (i % 50),
      presetAngle: i % 3 === 2 ? 900 : 0, actualAngle: i % 3 === 2 ? 905 : 0, angleTorque: i % 3 === 2 ? 600 : 0,
      id: 'r' + i.toString(36), dev: { model: 4, range: 135, minPercent: 5, serial: 'SN' }, note: i % 10 === 0 ? note : '',
    });
  }
  return records;
}

function descendants(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(name));
    } catch (e) { /* gone */ }
  }
  const out = [];
  const queue = [root];
  while (queue.length) for (const c of children.get(queue.shift()) || []) { out.push(c); queue.push(c); }
  return out;
}

module.exports = { benchRecords, descendants };
