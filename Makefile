# Quick start: `make demo` runs the main job, `make view` opens it in a window, `make test`
# the tests of the presets it covers (scripts/test.sh), `make docs` builds the API reference.
# Each installs missing Debian packages first (scripts/deps.sh).
.PHONY: demo view test bench docs clean

demo:
	scripts/demo.sh

view:
	scripts/view.sh

test:
	scripts/test.sh

bench:
	scripts/bench.sh

docs:
	scripts/docs.sh

clean:
	rm -rf build
