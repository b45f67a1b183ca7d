<?php
// The same lookup with PHP's default JSON: every non-ASCII letter as \uXXXX.
require __DIR__ . '/../lib/shop.php';

shop_log();
header('Content-Type: application/json');
echo shop_answer($_GET['id'] ?? '', 0);
