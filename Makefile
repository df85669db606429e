# The two entry points: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PACKAGE_BUILD ?= build-package
JOBS       ?= $(shell nproc)
CONFIG     ?= examples/jobs.yaml
FUZZ_BUILD ?= build-fuzz
# How long each fuzz target runs.
FUZZ_SECONDS ?= 60

.PHONY: deps build asan tsan run test unit fuzz package clean

deps:
	bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DJOBHOOK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJOBHOOK_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)

run: build
	./$(BUILD)/jobhook $(CONFIG)

# Every test, on the plain build and again under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the tests of what runs side by side under ThreadSanitizer.
CONCURRENCY_TESTS = 'RequestThreads|HttpSession|HeadBudget|StackTrace|Logger|RunTurns|TimedLine|WriteBatches|RunStore|e2e\.test_(run_pages|run_actions|jobs|job_settings|runs|announcements|load|signed_hooks|standard_webhooks|hostile_clients|lifecycle|systemd|post_hooks|tls)$$'

test: build asan tsan
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 JOBHOOK_LOAD_REQUESTS=10000 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -R $(CONCURRENCY_TESTS)

unit: build
	ctest --test-dir $(BUILD) --output-on-failure -L unit

# Each libFuzzer target in turn, under AddressSanitizer and UndefinedBehaviorSanitizer, against a
# temporary copy of its seed corpus; fails on any crash, leak, hang or sanitizer report.
fuzz:
	bash scripts/install-deps --fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DJOBHOOK_FUZZ=ON -DJOBHOOK_TESTS=OFF
	cmake --build $(FUZZ_BUILD) --target fuzz_targets -j $(JOBS)
	bash fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Debian package (debian/): jobhook_<version>_<arch>.deb and its -dbgsym, in $(PACKAGE_BUILD).
# dpkg-buildpackage writes next to the source tree, so it builds a copy of the sources in
# $(PACKAGE_BUILD)/source (what git tracks or would add). MAINTAINER='Name <address>' sets the
# package's maintainer field.
package: deps
	rm -rf $(PACKAGE_BUILD)/source $(PACKAGE_BUILD)/jobhook*_*
	mkdir -p $(PACKAGE_BUILD)/source
	git ls-files -z --cached --others --exclude-standard | \
	  tar --null --files-from=- --ignore-failed-read -cf - | tar -xf - -C $(PACKAGE_BUILD)/source
	cd $(PACKAGE_BUILD)/source && JOBHOOK_MAINTAINER='$(MAINTAINER)' \
	  dpkg-buildpackage -b -us -uc -J$(JOBS) $(if $(MAINTAINER),'-m$(MAINTAINER)')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD) $(FUZZ_BUILD)
