# Validation of the rose routine under direct .Call: each check's sentence,
# and which check wins when several inputs are bad.

test_that("each bad input raises its sentence", {
  bad_boundary <- list(use_boundary = TRUE, z0_off_map = 0.1, boundary_x = 50,
                       z0_beyond_boundary = 0.1)
  with_boundary <- function(...) modifyList(bad_boundary, list(...))
  cases <- list(
    list(list(roughness = matrix(0.03, 1, 20)), "Invalid geometry/profile"),
    list(list(roughness = matrix(0.03, 20, 1)), "Invalid geometry/profile"),
    list(list(directions = numeric(0), n_dir = 4L), "Invalid geometry/profile"),
    list(list(n_dir = 0L), "Invalid geometry/profile"),
    list(list(n_dir = NA_integer_), "Invalid geometry/profile"),
    list(list(dx = 0), "Invalid geometry/profile"),
    list(list(dy = -1), "Invalid geometry/profile"),
    list(list(z0_ref = 0), "Invalid geometry/profile"),
    list(list(height = 0.03), "Invalid geometry/profile"),
    list(list(blend_height = 0.02), "Invalid geometry/profile"),
    list(list(max_fetch = 0), "Invalid geometry/profile"),
    list(list(roughness = replace(matrix(0.03, 20, 20), 400, 10)), "Invalid roughness cell"),
    list(list(roughness = replace(matrix(0.03, 20, 20), 400, 0)), "Invalid roughness cell"),
    list(list(roughness = replace(matrix(0.03, 20, 20), 1, -1)), "Invalid roughness cell"),
    list(list(roughness = replace(matrix(0.03, 20, 20), 7, NA)), "Invalid roughness cell"),
    list(list(roughness = replace(matrix(0.03, 20, 20), 7, Inf)), "Invalid roughness cell"),
    # the limit is the smaller height, whichever it is
    list(list(height = 80, roughness = replace(matrix(0.03, 20, 20), 5, 60)), "Invalid roughness cell"),
    list(list(target_x = -1e-9), "Target outside map"),
    list(list(target_y = nextafter_up(200)), "Target outside map"),
    list(list(directions = c(0, NaN)), "Invalid direction"),
    list(list(directions = c(10, 20, Inf)), "Invalid direction"),
    list(list(max_fetch = 1e-15), "Insufficient positive ray support"),
    list(with_boundary(z0_off_map = NA), "Invalid supplied boundary"),
    list(with_boundary(z0_beyond_boundary = Inf), "Invalid supplied boundary"),
    list(with_boundary(boundary_x = NaN), "Invalid supplied boundary"),
    list(with_boundary(z0_off_map = 0), "Invalid supplied boundary"),
    list(with_boundary(z0_beyond_boundary = -0.1), "Invalid supplied boundary"),
    list(with_boundary(z0_off_map = 10), "Invalid supplied boundary"),
    list(with_boundary(z0_beyond_boundary = 11), "Invalid supplied boundary"),
    list(with_boundary(height = 80, blend_height = 40, z0_off_map = 40), "Invalid supplied boundary"),
    # a logical NA switches the boundary on
    list(list(use_boundary = NA), "Invalid supplied boundary")
  )
  for (name in c("x0", "y0", "dx", "dy", "target_x", "target_y", "z0_ref", "height",
                 "blend_height", "max_fetch")) {
    for (value in list(NA_real_, NaN, Inf, -Inf)) {
      cases[[length(cases) + 1]] <- list(setNames(list(value), name), "Non-finite input")
    }
  }
  for (case in cases) {
    cond <- native_condition(do.call(rose_call, case[[1]]))
    expect_identical(class(cond), rcpp_error_class("Rcpp::exception"),
                     label = deparse(case[[1]]))
    expect_identical(conditionMessage(cond), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("checks run in their order: the first failing one is reported", {
  cases <- list(
    # directions are converted before anything is checked
    list(list(directions = "0", use_boundary = TRUE, dx = Inf),
         "Not compatible with requested type: [type=character; target=double]."),
    list(list(use_boundary = TRUE, z0_off_map = 0, dx = Inf, z0_beyond_boundary = 0.1,
              boundary_x = 0), "Invalid supplied boundary"),
    list(list(dx = Inf, n_dir = 0L), "Non-finite input"),
    list(list(dx = -1, roughness = replace(matrix(0.03, 20, 20), 3, 0)), "Invalid geometry/profile"),
    list(list(directions = numeric(0), target_x = 1e6), "Invalid geometry/profile"),
    list(list(roughness = replace(matrix(0.03, 20, 20), 3, 0), target_x = 1e6), "Invalid roughness cell"),
    list(list(target_x = 1e6, directions = NaN), "Target outside map"),
    list(list(directions = c(NaN, 0), max_fetch = 1e-15), "Invalid direction"),
    list(list(directions = c(0, NaN), max_fetch = 1e-15), "Insufficient positive ray support")
  )
  for (case in cases) {
    expect_identical(native_message(do.call(rose_call, case[[1]])), case[[2]],
                     label = deparse(case[[1]]))
  }
})

test_that("inputs that look odd but are allowed are accepted", {
  # boundary arguments are not examined while the boundary is off
  expect_type(rose_call(use_boundary = FALSE, z0_off_map = NA, boundary_x = NaN,
                        z0_beyond_boundary = -Inf), "list")
  # non-empty directions override n_dir, which may then be anything
  expect_identical(rose_call(n_dir = NA_integer_, directions = c(370, -45))$direction, c(370, -45))
  # integer and logical directions are coerced
  expect_identical(rose_call(directions = c(0L, 90L))$direction, c(0, 90))
  # the order of the two heights is free
  expect_type(rose_call(height = 80, blend_height = 60), "list")
  # targets on the low edges and on the high corner
  expect_type(rose_call(target_x = 0, target_y = 0, directions = c(5, 45, 85)), "list")
  expect_type(rose_call(target_x = 200, target_y = 200, directions = 225), "list")
})
