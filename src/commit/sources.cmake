target_sources(rozeduzari PRIVATE)
