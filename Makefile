# The two commands of the README, and a few for developers.
R ?= R
RSCRIPT ?= Rscript

.PHONY: setup demo test check bench sanitize site clean

setup:
	bash tools/setup.sh

demo:
	bash tools/demo.sh

test:
	bash tools/test.sh

check:
	bash tools/setup.sh check
	rm -rf check && mkdir -p check
	cd check && $(R) CMD build .. && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran pelmarok_*.tar.gz

bench:
	bash tools/setup.sh bench
	for f in bench/*.R; do $(RSCRIPT) "$$f"; done

sanitize:
	bash tools/sanitize.sh

site:
	bash tools/setup.sh site
	bash tools/site.sh

clean:
	./cleanup
	rm -rf check demo-output site
