# Quick start: `make demo` runs the main job, `make view` opens it in a window, `make test`
# runs every test. They install missing Debian packages first (scripts/deps.sh).
.PHONY: demo view test bench clean

demo:
	scripts/demo.sh

view:
	scripts/view.sh

test:
	scripts/test.sh

bench:
	scripts/bench.sh

clean:
	rm -rf build
