#!/usr/bin/env bash
# Mutation testing of the reading rules (src/rules.h): each mutant below
# changes one branch of `transition` or one class rule of `byte_classes_for`;
# the differential tests must tell every one from the real rules. Works on a
# copy of the tree in a temporary directory, so the checkout is never touched.
#
#   tests/mutation/run.sh [MUTANT...]   all mutants, or only those named
#
# Exit 1 when a mutant survives that the table of equivalent mutants does not
# excuse, when an excused one is killed after all (its reason is wrong), or
# when a mutant's text is no longer in src/rules.h.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/csv-mutation.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src
build=$work/build
rules=$src/src/rules.h

# The mutants: NAME | TEXT IN src/rules.h | WHAT IT BECOMES. Each text must
# occur exactly once in the file. Names: the branch or class rule, then what
# the mutant changes it to. AfterOpeningQuote and QuoteInQuotedField, which
# transition and the predicates treat alike, are not each other's mutants.
mutant_table() {
  cat <<'EOF'
cr.next=after_run           | return {state, Action::Discard};                                | return {after_run(state), Action::Discard};
cr.next=StartOfField        | return {state, Action::Discard};                                | return {State::StartOfField, Action::Discard};
cr.action=Store             | return {state, Action::Discard};                                | return {state, Action::Store};
cr.action=EndRow            | return {state, Action::Discard};                                | return {state, Action::EndRow};
open_quote.next=InField     | return {State::AfterOpeningQuote, Action::OpenQuote};           | return {State::InField, Action::OpenQuote};
open_quote.next=InQuoted    | return {State::AfterOpeningQuote, Action::OpenQuote};           | return {State::InQuotedField, Action::OpenQuote};
open_quote.action=Discard   | return {State::AfterOpeningQuote, Action::OpenQuote};           | return {State::AfterOpeningQuote, Action::Discard};
open_quote.action=Store     | return {State::AfterOpeningQuote, Action::OpenQuote};           | return {State::AfterOpeningQuote, Action::Store};
second_quote.next=InQuoted  | return {State::QuoteInQuotedField, Action::OpenQuote};          | return {State::InQuotedField, Action::OpenQuote};
second_quote.next=InField   | return {State::QuoteInQuotedField, Action::OpenQuote};          | return {State::InField, Action::OpenQuote};
second_quote.action=Discard | return {State::QuoteInQuotedField, Action::OpenQuote};          | return {State::QuoteInQuotedField, Action::Discard};
second_quote.action=Store   | return {State::QuoteInQuotedField, Action::OpenQuote};          | return {State::QuoteInQuotedField, Action::Store};
other_quote.next=InField    | return {State::QuoteInField, Action::Store};                    | return {State::InField, Action::Store};
other_quote.next=InQuoted   | return {State::QuoteInField, Action::Store};                    | return {State::InQuotedField, Action::Store};
other_quote.action=Discard  | return {State::QuoteInField, Action::Store};                    | return {State::QuoteInField, Action::Discard};
other_quote.action=EndField | return {State::QuoteInField, Action::Store};                    | return {State::QuoteInField, Action::EndField};
quoted_end.next=InField     | return {State::InQuotedField, Action::Store};                   | return {State::InField, Action::Store};
quoted_end.next=AfterOpen   | return {State::InQuotedField, Action::Store};                   | return {State::AfterOpeningQuote, Action::Store};
quoted_end.action=Discard   | return {State::InQuotedField, Action::Store};                   | return {State::InQuotedField, Action::Discard};
quoted_end.action=EndField  | return {State::InQuotedField, Action::Store};                   | return {State::InQuotedField, Action::EndField};
field_end.next=InField      | return {State::StartOfField,                                    | return {State::InField,
field_end.next=InQuoted     | return {State::StartOfField,                                    | return {State::InQuotedField,
field_end.action=Store      | byte == ByteClass::LineFeed ? Action::EndRow : Action::EndField | Action::Store
field_end.action=swapped    | byte == ByteClass::LineFeed ? Action::EndRow : Action::EndField | byte == ByteClass::LineFeed ? Action::EndField : Action::EndRow
nul.next=unchanged          | return {after_run(state), Action::StoreNul};                    | return {state, Action::StoreNul};
nul.next=InField            | return {after_run(state), Action::StoreNul};                    | return {State::InField, Action::StoreNul};
nul.action=Store            | return {after_run(state), Action::StoreNul};                    | return {after_run(state), Action::Store};
nul.action=Discard          | return {after_run(state), Action::StoreNul};                    | return {after_run(state), Action::Discard};
ordinary.next=unchanged     | return {after_run(state), Action::Store};                       | return {state, Action::Store};
ordinary.next=InField       | return {after_run(state), Action::Store};                       | return {State::InField, Action::Store};
ordinary.action=Discard     | return {after_run(state), Action::Store};                       | return {after_run(state), Action::Discard};
ordinary.action=StoreNul    | return {after_run(state), Action::Store};                       | return {after_run(state), Action::StoreNul};
class.LF=Ordinary           | classes.of[static_cast<unsigned char>('\n')] = ByteClass::LineFeed; | classes.of[static_cast<unsigned char>('\n')] = ByteClass::Ordinary;
class.LF=Delimiter          | classes.of[static_cast<unsigned char>('\n')] = ByteClass::LineFeed; | classes.of[static_cast<unsigned char>('\n')] = ByteClass::Delimiter;
class.quote=Ordinary        | classes.of[static_cast<unsigned char>('"')] = ByteClass::Quote; | classes.of[static_cast<unsigned char>('"')] = ByteClass::Ordinary;
class.quote=CR              | classes.of[static_cast<unsigned char>('"')] = ByteClass::Quote; | classes.of[static_cast<unsigned char>('"')] = ByteClass::CarriageReturn;
class.CR=Ordinary           | classes.of[static_cast<unsigned char>('\r')] = ByteClass::CarriageReturn; | classes.of[static_cast<unsigned char>('\r')] = ByteClass::Ordinary;
class.CR=LineFeed           | classes.of[static_cast<unsigned char>('\r')] = ByteClass::CarriageReturn; | classes.of[static_cast<unsigned char>('\r')] = ByteClass::LineFeed;
class.NUL=Ordinary          | classes.of[0] = ByteClass::Nul;                                 | classes.of[0] = ByteClass::Ordinary;
class.NUL=CR                | classes.of[0] = ByteClass::Nul;                                 | classes.of[0] = ByteClass::CarriageReturn;
class.delimiter=Ordinary    | classes.of[delimiter] = ByteClass::Delimiter;                   | classes.of[delimiter] = ByteClass::Ordinary;
class.delimiter=LineFeed    | classes.of[delimiter] = ByteClass::Delimiter;                   | classes.of[delimiter] = ByteClass::LineFeed;
EOF
}

# Mutants that no input can tell from the rules, each with the reason. Only
# for a proof; a mutant that merely survives is a gap in the tests.
declare -A equivalent=(
  [open_quote.next=InQuoted]="both states are quoted and every transition from them is the same (a CR keeps each as it is); only after_quote tells them apart, where a field ends (in these states only at the end of the input), and there it drops the last stored byte of a field that has none: a field in AfterOpeningQuote has stored nothing, as its opening quote is not stored and only CRs, which are not stored either, keep that state"
)

# The tests that run the rules, each binary built only when the one before
# it passes: the differential suite first, as it runs the step reader; then
# the fast paths against the steps; then the library's reading tests, less
# the one that spends seconds on a text of 2 GiB.
test_runs=(
  "csv_backend_tests|*"
  "csv_rules_tests|*"
  "csv_tests|-Limits.*"
)

trim() { sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$1"; }

# apply OLD NEW: replaces the one occurrence of OLD in the copy's rules.h.
apply() {
  python3 - "$rules" "$1" "$2" <<'EOF'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
count = text.count(old)
if count != 1:
    sys.exit(f"!! src/rules.h holds {count} copies of the mutant's text, not one: {old!r}")
open(path, "w").write(text.replace(old, new))
EOF
}

# run_tests LOGDIR: "" when every test run passes, else what failed first:
# "build", the gtest name, or the test running when the binary crashed or hung.
run_tests() {
  local entry binary filter log status failed
  for entry in "${test_runs[@]}"; do
    binary=${entry%%|*}
    filter=${entry#*|}
    log=$1/$binary.log
    if ! cmake --build "$build" --target "$binary" >"$1/build.log" 2>&1; then
      echo "build"
      return
    fi
    status=0
    timeout 120 "$build/tests/$binary" --gtest_fail_fast --gtest_filter="$filter" \
      >"$log" 2>&1 || status=$?
    [ $status -ne 0 ] || continue
    failed=$(grep -m1 '^\[  FAILED  \] ' "$log" | sed -e 's/^\[  FAILED  \] //' -e 's/, where .*//' -e 's/ (.*//') || true
    if [ -z "$failed" ]; then
      failed="$(grep '^\[ RUN      \] ' "$log" | tail -1 | sed 's/^\[ RUN      \] //') ($([ $status -eq 124 ] && echo hung || echo "crashed, status $status"))"
    fi
    echo "$binary: $failed"
    return
  done
}

names=()
declare -A old_text new_text
while IFS='|' read -r name old new; do
  name=$(trim "$name")
  [ -n "$name" ] || continue
  names+=("$name")
  old_text[$name]=$(trim "$old")
  new_text[$name]=$(trim "$new")
done < <(mutant_table)
for name in "${!equivalent[@]}"; do
  [ -n "${old_text[$name]+set}" ] || { echo "!! equivalent mutant $name is not in the table"; exit 1; }
done
if [ $# -gt 0 ]; then
  for name in "$@"; do
    [ -n "${old_text[$name]+set}" ] || { echo "!! no mutant named $name"; exit 1; }
  done
  names=("$@")
fi

echo "== copying the tree to $src"
mkdir -p "$src"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
  # The tracked and new files as they are in the work tree, edits included.
  (cd "$root" && git ls-files -z -co --exclude-standard | tar --null -T - --ignore-failed-read -cf -) |
    tar -C "$src" -xf -
else
  tar -C "$root" --exclude=./build -cf - . | tar -C "$src" -xf -
fi
cp "$rules" "$work/rules.h.orig"

# Every mutant's text must be found before anything is built: a change of
# rules.h that the table no longer fits fails here, loudly.
for name in "${names[@]}"; do
  if ! apply "${old_text[$name]}" "${new_text[$name]}"; then
    echo "!! mutant $name no longer fits src/rules.h: update the table in $0"
    exit 1
  fi
  cp "$work/rules.h.orig" "$rules"
done

# -O1 without debug info: each mutant is a rebuild of every file that reads
# the rules, and -O1 builds them faster than -O2 (debug info would cost a
# third more). Not -Werror: a mutant that only warns is not killed by the build.
echo "== configuring, building and testing the unmutated tree"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -DNDEBUG" \
  -DCSV_TIDY_TESTS=OFF -DCSV_BUILD_DEMO=OFF -DCSV_BUILD_EXAMPLES=OFF -DCSV_INSTALL=OFF >/dev/null
mkdir -p "$work/logs/unmutated"
failed=$(run_tests "$work/logs/unmutated")
if [ "$failed" = build ]; then
  tail -40 "$work/logs/unmutated/build.log"
  echo "!! the unmutated tree does not build"
  exit 1
elif [ -n "$failed" ]; then
  echo "!! the tests fail on the unmutated rules: $failed"
  exit 1
fi

results=()
survivors=()
wrongly_equivalent=()
for name in "${names[@]}"; do
  start=$SECONDS
  apply "${old_text[$name]}" "${new_text[$name]}"
  mkdir -p "$work/logs/$name"
  killed=$(run_tests "$work/logs/$name")
  cp "$work/rules.h.orig" "$rules"
  if [ -z "$killed" ]; then
    if [ -n "${equivalent[$name]+set}" ]; then
      killed="(survives: equivalent)"
    else
      killed="SURVIVED"
      survivors+=("$name")
    fi
  elif [ -n "${equivalent[$name]+set}" ]; then
    wrongly_equivalent+=("$name")
  fi
  results+=("$(printf '%-28s %-s' "$name" "$killed")")
  printf '%-28s %-60s %4ds\n' "$name" "$killed" $((SECONDS - start))
done

echo
echo "== mutants and what killed them"
printf '%s\n' "${results[@]}"
for name in "${names[@]}"; do
  if [ -n "${equivalent[$name]+set}" ]; then
    echo "equivalent: $name: ${equivalent[$name]}"
  fi
done
status=0
if [ ${#wrongly_equivalent[@]} -gt 0 ]; then
  echo "!! listed as equivalent but killed (the reason is wrong): ${wrongly_equivalent[*]}"
  status=1
fi
if [ ${#survivors[@]} -gt 0 ]; then
  echo "!! survivors: ${survivors[*]}"
  status=1
else
  echo "== survivors: none"
fi
exit $status
