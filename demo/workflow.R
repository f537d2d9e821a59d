# pelmarok demo: site wind speeds from basis wind fields.
library(pelmarok)

# Four basis wind fields at three sites (eastward u and northward v parts).
u_basis <- rbind(c(4.0, 0.5, -1.0, 0.2),
                 c(3.5, 0.8, -0.6, 0.1),
                 c(5.2, 0.1, -1.4, 0.4))
v_basis <- rbind(c(-1.0, 3.0, 0.4, -0.3),
                 c(-0.5, 2.6, 0.9, -0.1),
                 c(-1.6, 3.4, 0.2, -0.5))
weights <- c(0.8, 0.3, 0.5, 1.0)
sector_factors <- c(1.00, 0.92, 0.85, 0.97, 1.08, 1.12, 1.05, 1.01)

speeds <- data.frame(
  site = c("ridge", "valley", "coast"),
  plain = wind_speed(u_basis, v_basis, weights),
  with_sectors = wind_speed(u_basis, v_basis, weights, sector_factors = sector_factors)
)
cat("Wind speeds (m/s) at three sites:\n")
print(speeds, digits = 3, row.names = FALSE)
