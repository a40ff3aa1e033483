// Shared by the benchmarks: a large store of distinct records, and the
// processes started below a given one (for memory figures).
'use strict';
const fs = require('node:fs');

// `count` distinct records spread over six years, every 997th with an error
// torque. (Its source is also sent into the page: it uses nothing outside.)
function benchRecords(count, note = 'checked') {
  // Ids as the program makes them at an upload: its time in base-36
  // milliseconds, then six base-36 digits (spread here by a multiplier, not
  // drawn, so that every run has the same store), of uploads in 2024.
  const idTimesFrom = Date.UTC(2024, 0, 1);
  const idOf = (i) => (idTimesFrom + i * 401).toString(36) + ((i * 2654435761) % 36 ** 6).toString(36).padStart(6, '0');
  const records = [];
  for (let i = 0; i < count; i++) {
    records.push({
      y: 2020 + (i % 6), mo: 1 + (i % 12), d: 1 + (i % 28), h: i % 24, mi: (i >> 5) % 60, s: (i >> 11) % 60,
      mode: i % 3, unit: i % 4 === 1 ? 1 : 0, presetTorque: 600 + (i % 400), actualTorque: i % 997 === 0 ? 65535 : 590 + (i % 50),
      presetAngle: i % 3 === 2 ? 900 : 0, actualAngle: i % 3 === 2 ? 905 : 0, angleTorque: i % 3 === 2 ? 600 : 0,
      id: idOf(i), dev: { model: 4, range: 135, minPercent: 5, serial: 'SN' }, note: i % 10 === 0 ? note : '',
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
