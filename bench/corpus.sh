# shellcheck shell=bash
# Where the corpus runs find their corpus; sourced by the bench/run-* scripts. The corpus is not
# part of the repository: it is looked for beside the checkout (../shared/corpus), and a run
# without it says that it is skipped.

corpus_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared/corpus"

# Sets `corpus` to the Power BI corpus (files/ and MANIFEST.tsv) beside the checkout; without
# one, says that the run named $1 is skipped and returns 1.
find_pbix_corpus() {
  corpus=$corpus_root
  [ -f "$corpus/MANIFEST.tsv" ] && return 0
  echo "$1: skipped, no corpus at $corpus"
  return 1
}

# Sets `corpus` to the DAX corpus: the folder TESSAROVINE_DAX_CORPUS names (the run stops when it
# holds none), else the dax folder of the corpus beside the checkout; without one, says that the
# corpus run of $1 is skipped and returns 1.
find_dax_corpus() {
  corpus=${TESSAROVINE_DAX_CORPUS:-$corpus_root/dax}
  [ -f "$corpus/MANIFEST.tsv" ] && return 0
  if [ -n "${TESSAROVINE_DAX_CORPUS:-}" ]; then
    echo "$1: TESSAROVINE_DAX_CORPUS names no corpus (no $corpus/MANIFEST.tsv)" >&2
    exit 1
  fi
  echo "$1: the corpus run is skipped, no corpus at $corpus (TESSAROVINE_DAX_CORPUS names another)"
  return 1
}
