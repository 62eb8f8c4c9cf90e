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
// readers report. An input with rows of different widths needs null_padding;
// when DuckDB refuses the input without it, the read is made once more with
// it, and only that read is timed (the refused one is given as refused_ms).
//
// Timed by bench_parallel's rules: the wall clock is CLOCK_MONOTONIC
// (process.hrtime), the CPU time is getrusage's user + system of the process
// (process.cpuUsage), the load average is taken before the clock starts, and
// the clock holds the query and the fetch of its one row, not the creation of
// the database (given as open_ms). One line on stdout:
//
//   driver=duckdb mode=duckdb input=PATH bytes=N threads=N rows=N fields=N
//   fieldbytes=N wall_ms=F cpu_ms=F load1=F load5=F load15=F columns=N
//   null_padding=0|1 refused_ms=F open_ms=F duckdb_threads=N duckdb=VERSION
//   package=VERSION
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

// DuckDB's errors run over many lines; the first two say what went wrong.
function errorText(error) {
  const text = String(error && error.message !== undefined ? error.message : error);
  return text.split('\n').map((line) => line.trim()).filter((line) => line !== '').slice(0, 2)
    .join(' ');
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

function query(nullPadding) {
  const path = input.replaceAll("'", "''");
  return `SELECT count(*), count(COLUMNS(*)), sum(strlen(COLUMNS(*))) FROM read_csv('${path}', ` +
    `header = false, all_varchar = true, delim = ',', quote = '"', escape = '"', ` +
    `nullstr = '\x01'${nullPadding ? ', null_padding = true' : ''})`;
}

// One timed read; its figures, or the error that DuckDB gave.
async function read(nullPadding) {
  const load = loadavg();
  const cpuStart = process.cpuUsage();
  const start = process.hrtime.bigint();
  try {
    const result = await db.connection.runAndReadAll(query(nullPadding));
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

let nullPadding = false;
let refusedMs = 0;
let r = await read(false);
if (r.error !== undefined) {
  const refused = r;
  nullPadding = true;
  refusedMs = refused.wallMs;
  r = await read(true);
  if (r.error !== undefined)
    fail(`DuckDB refused ${input}: ${refused.error}; with null_padding: ${r.error}`);
}

const f = (x) => x.toFixed(3);
console.log(`driver=duckdb mode=duckdb input=${input} bytes=${bytes} threads=${threads} ` +
  `rows=${r.rows} fields=${r.fields} fieldbytes=${r.fieldBytes} wall_ms=${f(r.wallMs)} ` +
  `cpu_ms=${f(r.cpuMs)} load1=${r.load[0].toFixed(2)} load5=${r.load[1].toFixed(2)} ` +
  `load15=${r.load[2].toFixed(2)} columns=${r.columns} null_padding=${nullPadding ? 1 : 0} ` +
  `refused_ms=${f(refusedMs)} open_ms=${f(openMs)} duckdb_threads=${db.threads} ` +
  `duckdb=${db.version} package=${packageVersion}`);
