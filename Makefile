BUILD ?= build
GENERATOR ?= Ninja

.PHONY: deps build run test clean

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G $(GENERATOR) >/dev/null
	@cmake --build $(BUILD)

run: build
	./$(BUILD)/rirazoduz

test: build
	@scripts/run-tests $(BUILD)

clean:
	rm -rf $(BUILD)
