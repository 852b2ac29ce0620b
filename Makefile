# Quick start: `make demo` runs the main job, `make view` opens it in a window (towerview's
# options in ARGS: make view ARGS="--towers 20"); both build every program, library and
# plug-in module first (scripts/build.sh). `make test` runs the tests of the presets it covers
# (scripts/test.sh), `make bench` the benchmarks, `make docs` builds the API reference alone.
# `make install PREFIX=DIR` installs the package, `make uninstall PREFIX=DIR` removes it.
# Each installs the Debian packages it needs first (scripts/deps.sh).
.PHONY: demo view test bench docs install uninstall clean

PREFIX ?= /usr/local
ARGS ?=

demo:
	scripts/demo.sh

view:
	scripts/view.sh $(ARGS)

test:
	scripts/test.sh

bench:
	scripts/bench.sh

docs:
	scripts/docs.sh

install:
	scripts/install.sh "$(PREFIX)"

uninstall:
	scripts/uninstall.sh "$(PREFIX)"

clean:
	rm -rf build
