"""Calls from many threads at once, and other threads running meanwhile."""

import threading
import time

import numpy as np

import tavimor_rgbir_remosaic as rr
from conftest import ORDERS, random_frame


def test_eight_threads_get_the_sequential_results(rng):
    shared = random_frame(rng, 240, 320, np.uint16)
    private = [random_frame(rng, 97 + i, 131 + 2 * i, np.uint8 if i % 2 else np.uint16) for i in range(8)]
    jobs = [(shared, order) for order in ORDERS] + [(frame, ORDERS[i % 7]) for i, frame in enumerate(private)]
    expected = [rr.rgbir_remosaic(frame, order) for frame, order in jobs]
    failures = []
    barrier = threading.Barrier(8)

    def work(worker):
        barrier.wait()
        for round_ in range(40):
            for k in range(worker + round_, worker + round_ + len(jobs), 3):
                frame, order = jobs[k % len(jobs)]
                bayer, ir = rr.rgbir_remosaic(frame, order)
                want_bayer, want_ir = expected[k % len(jobs)]
                if not (np.array_equal(bayer, want_bayer) and np.array_equal(ir, want_ir)):
                    failures.append((worker, k))

    threads = [threading.Thread(target=work, args=(w,)) for w in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_overlapping_calls_that_each_split_their_frame_share_the_workers(rng):
    # Frames large enough for several bands each, so that the calls' bands
    # are in the workers' hands at the same time.
    frames = [random_frame(rng, 1024 + 2 * i, 1280 - 4 * i, np.uint8 if i % 2 else np.uint16) for i in range(6)]
    expected = [rr.rgbir_remosaic(frame, ORDERS[i % 7]) for i, frame in enumerate(frames)]
    failures = []
    barrier = threading.Barrier(len(frames))

    def work(i):
        frame = frames[i]
        bayer = np.empty_like(frame)
        ir = np.empty((frame.shape[0] // 2, frame.shape[1] // 2), frame.dtype)
        barrier.wait()
        for round_ in range(15):
            rr.rgbir_remosaic_into(frame, ORDERS[i % 7], bayer, ir, threads=1 + (i + round_) % 8)
            if not (np.array_equal(bayer, expected[i][0]) and np.array_equal(ir, expected[i][1])):
                failures.append((i, round_))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(frames))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_other_threads_run_while_a_large_frame_is_processed(rng):
    image = random_frame(rng, 4096, 6144, np.uint16)
    ticks = []
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    spinner = threading.Thread(target=spin)
    spinner.start()
    try:
        time.sleep(0.01)
        for _ in range(3):
            start = time.perf_counter()
            rr.rgbir_remosaic(image, rr.GBIG)
            end = time.perf_counter()
            # With the interpreter lock held for the call, no Python code
            # could run in the middle of it.
            inner = [t for t in ticks if start + 0.25 * (end - start) < t < end - 0.25 * (end - start)]
            if inner:
                break
    finally:
        stop.set()
        spinner.join()
    assert inner, "no other thread ran during the call"
