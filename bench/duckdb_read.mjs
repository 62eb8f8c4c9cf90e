// DuckDB's read_csv on one file with N threads, the engine a user might pick
// instead of the library's parallel read (bench/parallel.sh --duckdb). Only
// Node's standard library and DuckDB's Node binding, @duckdb/node-api, which
// parallel.sh installs with npm into the build tree (MODULES holds its
// node_modules).
//
//   node bench/duckdb_read.mjs MODULES INPUT THREADS
//   node bench/duckdb_read.mjs MODULES --version
//
// An in-memory database with `threads` set to THREADS reads INPUT as CSV read
// as this library reads it: no header, every column VARCHAR, the comma, the
// double quote and the doubled quote as its escape, and a null string that
// no input holds (a one-byte \x01 field), so that an empty field is an empty
// string, not NULL. It computes
//
//   SELECT count(*), count(COLUMNS(*)), sum(strlen(COLUMNS(*))) FROM read_csv(...)
//
// which makes DuckDB cut every field out and measure it: the rows, the fields
// (the columns' non-NULL values, so a row shorter than the widest one counts
// only its own fields) and the fields' bytes, the figures bench_parallel's
// readers report.
//
// Some inputs DuckDB reads only with more options: rows of different widths
// need null_padding, and where its parallel scanner misplaces a chunk's first
// row (long quoted fields holding line feeds) or cannot pad (null_padding with
// quoted line feeds) its error says to turn it off, parallel = false. When
// DuckDB refuses the input, the read is made again with null_padding, then
// with parallel = false, then with both, as a user would; only the read that
// succeeds is timed (the refused ones' time is given as refused_ms).
//
// Timed by bench_parallel's rules: the wall clock is CLOCK_MONOTONIC
// (process.hrtime), the CPU time is getrusage's user + system of the process
// (process.cpuUsage), the load average is taken before the clock starts, and
// the clock holds the query and the fetch of its one row, not the creation of
// the database (given as open_ms). One line on stdout:
//
//   driver=duckdb mode=duckdb input=PATH bytes=N threads=N rows=N fields=N
//   fieldbytes=N wall_ms=F cpu_ms=F load1=F load5=F load15=F columns=N
//   null_padding=0|1 parallel=0|1 refused_ms=F open_ms=F duckdb_threads=N
//   duckdb=VERSION package=VERSION
//
// A failure says why in one line on stderr and exits 1.
import { statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';

function fail(text) {
  process.stderr.write(`duckdb_read: ${text}\n`);
  process.exit(1);
}

const [modules, input, threadsArg] = process.argv.slice(2);
if (modules === undefined || input === undefined ||
    (input !== '--version' && threadsArg === undefined))
  fail('usage: node bench/duckdb_read.mjs MODULES INPUT THREADS | MODULES --version');

let duckdb, packageVersion;
try {
  const require = createRequire(join(resolve(modules), 'package.json'));
  duckdb = require('@duckdb/node-api');
  packageVersion = require('@duckdb/node-api/package.json').version;
} catch (error) {
  fail(`@duckdb/node-api does not load from ${modules}: ${errorText(error)}`);
}

// DuckDB's errors run over many lines: what failed, the offending line where
// there is one (which may itself span lines), the reason, then possible fixes
// and the options in force. What failed and the reason, shortened.
function errorText(error) {
  const text = String(error && error.message !== undefined ? error.message : error);
  const lines = text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  const end = lines.findIndex((line) => /^(Possible fixes|file = |LINE \d+:)/.test(line));
  const body = lines.slice(0, end < 0 ? lines.length : end);
  const said = body.length > 2 && body[1].startsWith('Original Line:') ?
    [body[0], body[body.length - 1]] : body.slice(0, 2);
  return said.map((line) => (line.length > 200 ? `${line.slice(0, 200)}...` : line)).join(' ');
}

function ms(from, to) {
  return Number(to - from) / 1e6;
}

async function open(threads) {
  const instance = await duckdb.DuckDBInstance.create(':memory:', { threads: String(threads) });
  const connection = await instance.connect();
  const setting = await connection.runAndReadAll(
    "SELECT version(), current_setting('threads')::BIGINT");
  const [version, actual] = setting.getRows()[0];
  return { connection, version: String(version), threads: Number(actual) };
}

if (input === '--version') {
  const { version } = await open(1).catch(
    (error) => fail(`DuckDB does not start: ${errorText(error)}`));
  console.log(`duckdb=${version} package=${packageVersion}`);
  process.exit(0);
}

const threads = Number(threadsArg);
if (!Number.isInteger(threads) || threads < 1 || threads > 1024)
  fail(`THREADS must be a whole number from 1 to 1024, not ${threadsArg}`);
let bytes;
try {
  bytes = statSync(input).size;
} catch (error) {
  fail(`${input}: ${errorText(error)}`);
}

const openStart = process.hrtime.bigint();
const db = await open(threads).catch((error) => fail(`DuckDB does not start: ${errorText(error)}`));
const openMs = ms(openStart, process.hrtime.bigint());

function query({ nullPadding, parallel }) {
  const path = input.replaceAll("'", "''");
  return `SELECT count(*), count(COLUMNS(*)), sum(strlen(COLUMNS(*))) FROM read_csv('${path}', ` +
    `header = false, all_varchar = true, delim = ',', quote = '"', escape = '"', ` +
    `nullstr = '\x01'${nullPadding ? ', null_padding = true' : ''}` +
    `${parallel ? '' : ', parallel = false'})`;
}

// One timed read; its figures, or the error that DuckDB gave.
async function read(options) {
  const load = loadavg();
  const cpuStart = process.cpuUsage();
  const start = process.hrtime.bigint();
  try {
    const result = await db.connection.runAndReadAll(query(options));
    const row = result.getRows()[0];
    const stop = process.hrtime.bigint();
    const cpu = process.cpuUsage(cpuStart);
    const columns = (row.length - 1) / 2;
    let fields = 0n, fieldBytes = 0n;
    for (let i = 0; i < columns; ++i) {
      fields += BigInt(row[1 + i] ?? 0);
      fieldBytes += BigInt(row[1 + columns + i] ?? 0);
    }
    return {
      rows: BigInt(row[0]), fields, fieldBytes, columns, load, wallMs: ms(start, stop),
      cpuMs: (cpu.user + cpu.system) / 1e3,
    };
  } catch (error) {
    return { error: errorText(error), wallMs: ms(start, process.hrtime.bigint()) };
  }
}

const attempts = [
  { nullPadding: false, parallel: true, name: 'as it is' },
  { nullPadding: true, parallel: true, name: 'with null_padding' },
  { nullPadding: false, parallel: false, name: 'with parallel = false' },
  { nullPadding: true, parallel: false, name: 'with both' },
];
let r, options;
let refusedMs = 0;
const refusals = [];
for (options of attempts) {
  r = await read(options);
  if (r.error === undefined)
    break;
  refusedMs += r.wallMs;
  refusals.push(`${options.name}: ${r.error}`);
}
if (r.error !== undefined)
  fail(`DuckDB refused ${input}; ${refusals.join('; ')}`);

const f = (x) => x.toFixed(3);
console.log(`driver=duckdb mode=duckdb input=${input} bytes=${bytes} threads=${threads} ` +
  `rows=${r.rows} fields=${r.fields} fieldbytes=${r.fieldBytes} wall_ms=${f(r.wallMs)} ` +
  `cpu_ms=${f(r.cpuMs)} load1=${r.load[0].toFixed(2)} load5=${r.load[1].toFixed(2)} ` +
  `load15=${r.load[2].toFixed(2)} columns=${r.columns} ` +
  `null_padding=${options.nullPadding ? 1 : 0} parallel=${options.parallel ? 1 : 0} ` +
  `refused_ms=${f(refusedMs)} open_ms=${f(openMs)} duckdb_threads=${db.threads} ` +
  `duckdb=${db.version} package=${packageVersion}`);
