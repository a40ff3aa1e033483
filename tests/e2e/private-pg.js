'use strict';
// The private PostgreSQL server the test command starts (TL2_PG_PORT and
// TL2_PG_SOCKET; null without one), and psql against it: as a login over
// TCP, or as the server's superuser on its socket.
const { execFileSync } = require('node:child_process');

const pg = process.env.TL2_PG_PORT ? { port: process.env.TL2_PG_PORT, socket: process.env.TL2_PG_SOCKET } : null;
const noServer = !pg && 'no private PostgreSQL server (scripts/test.sh starts one)';

function psql(args, input) {
  return execFileSync('psql', ['-X', '-At', '-F', '\t', '-v', 'ON_ERROR_STOP=1', ...args], { encoding: 'utf8', input });
}
const asSuperuser = (db, query) => psql(['-h', pg.socket, '-p', pg.port, '-U', 'postgres', '-d', db, '-c', query]);
// psql's unaligned output as rows of cells.
const rowsOf = (text) => text.split('\n').filter(Boolean).map((line) => line.split('\t'));

module.exports = { pg, noServer, psql, asSuperuser, rowsOf };
